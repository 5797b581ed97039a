#include "common/channel.h"

#include <thread>

#include <gtest/gtest.h>

namespace parlowen {
namespace {

TEST(Channel, DeliversInOrderAcrossThreadsAndDrainsAfterClose) {
  Channel<int> ch;
  std::jthread producer([&] {
    for (int i = 0; i < 1000; ++i) ch.send(i);
    ch.close();
  });
  int expected = 0;
  while (auto v = ch.receive()) EXPECT_EQ(*v, expected++);
  EXPECT_EQ(expected, 1000);
  EXPECT_FALSE(ch.send(1));
  EXPECT_FALSE(ch.try_receive());
}

TEST(Channel, ReceiveForTimesOut) {
  Channel<int> ch;
  EXPECT_FALSE(ch.receive_for(std::chrono::milliseconds(1)));
}

}  // namespace
}  // namespace parlowen
