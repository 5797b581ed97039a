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

// One consumer waits on two channels at once: a send or a close on either
// wakes it, also one that came before the wait, and each ring wakes one wait.
TEST(Doorbell, RingsForASendOrACloseOnAnyAttachedChannel) {
  using namespace std::chrono_literals;
  Channel<int> a, b;
  auto bell = std::make_shared<Doorbell>();
  a.send(1);  // already queued when the bell is attached
  a.attach(bell);
  b.attach(bell);
  EXPECT_TRUE(bell->wait_for(60s));
  EXPECT_FALSE(bell->wait_for(1ms)) << "the ring was taken by the first wait";
  std::jthread sender([&] { b.send(2); });
  EXPECT_TRUE(bell->wait_for(60s));
  sender.join();
  std::jthread closer([&] { a.close(); });
  EXPECT_TRUE(bell->wait_for(60s));
  EXPECT_EQ(a.try_receive(), 1);
  EXPECT_EQ(b.try_receive(), 2);
}

TEST(Channel, ReceiveForTimesOut) {
  Channel<int> ch;
  EXPECT_FALSE(ch.receive_for(std::chrono::milliseconds(1)));
}

}  // namespace
}  // namespace parlowen
