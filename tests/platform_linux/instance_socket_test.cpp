// The hand-over of a second start over the socket beside the lock file.
#include "platform/linux/instance_socket.h"

#include <gtest/gtest.h>

#include <mutex>

#include "support/test_dir.h"

namespace parlowen::platform_linux {
namespace {

using parlowen::testing::TempDir;

class Received {
 public:
  void add(Handover h) {
    std::lock_guard lock(mutex_);
    all_.push_back(std::move(h));
  }
  std::vector<Handover> all() {
    std::lock_guard lock(mutex_);
    return all_;
  }

 private:
  std::mutex mutex_;
  std::vector<Handover> all_;
};

TEST(InstanceSocket, HandsArgumentsAndFolderOverIntact) {
  TempDir dir;
  Received received;
  auto listener = InstanceListener::listen(dir / "parlowen.sock", [&](Handover h) { received.add(std::move(h)); });
  ASSERT_TRUE(listener.has_value()) << listener.error();

  const std::vector<Handover> sent = {
      {{"/usr/bin/parlowen", "  parlowen://settings\n", ""}, "/home/ユーザー"},
      {{"parlowen", "--autostart", std::string("\xff\xfe bytes")}, ""},
  };
  // hand_over returns once the listener has taken the start.
  for (const Handover& h : sent) ASSERT_TRUE(hand_over(dir / "parlowen.sock", h).has_value());
  const auto got = received.all();
  ASSERT_EQ(got.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(got[i].args, sent[i].args);
    EXPECT_EQ(got[i].cwd, sent[i].cwd);
  }
}

TEST(InstanceSocket, NothingListeningOrTooMuchFails) {
  TempDir dir;
  const auto none = hand_over(dir / "parlowen.sock", {{"parlowen"}, "/"}, 100);
  ASSERT_FALSE(none.has_value());
  EXPECT_NE(none.error().find("parlowen.sock"), std::string::npos) << none.error();

  Received received;
  auto listener = InstanceListener::listen(dir / "parlowen.sock", [&](Handover h) { received.add(std::move(h)); });
  ASSERT_TRUE(listener.has_value());
  EXPECT_FALSE(hand_over(dir / "parlowen.sock", {{std::string(kMaxHandoverBytes, 'x')}, "/"}).has_value());
  EXPECT_TRUE(received.all().empty());

  // A socket left behind by an ended program is replaced by the next one.
  listener->reset();
  std::filesystem::remove(dir / "parlowen.sock");
  parlowen::testing::write_test_file(dir / "parlowen.sock", "");
  auto next = InstanceListener::listen(dir / "parlowen.sock", [&](Handover h) { received.add(std::move(h)); });
  ASSERT_TRUE(next.has_value()) << next.error();
  EXPECT_TRUE(hand_over(dir / "parlowen.sock", {{"parlowen"}, "/"}).has_value());
  EXPECT_EQ(received.all().size(), 1u);
}

}  // namespace
}  // namespace parlowen::platform_linux
