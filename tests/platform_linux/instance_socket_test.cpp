// The hand-over of a second start over the socket beside the lock file.
#include "platform/linux/instance_socket.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>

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
  auto listener =
      InstanceListener::listen(dir / "parlowen.sock", [&](Handover h, auto) { received.add(std::move(h)); });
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
  auto listener =
      InstanceListener::listen(dir / "parlowen.sock", [&](Handover h, auto) { received.add(std::move(h)); });
  ASSERT_TRUE(listener.has_value());
  EXPECT_FALSE(hand_over(dir / "parlowen.sock", {{std::string(kMaxHandoverBytes, 'x')}, "/"}).has_value());
  EXPECT_TRUE(received.all().empty());

  // A socket left behind by an ended program is replaced by the next one.
  listener->reset();
  std::filesystem::remove(dir / "parlowen.sock");
  parlowen::testing::write_test_file(dir / "parlowen.sock", "");
  auto next = InstanceListener::listen(dir / "parlowen.sock", [&](Handover h, auto) { received.add(std::move(h)); });
  ASSERT_TRUE(next.has_value()) << next.error();
  EXPECT_TRUE(hand_over(dir / "parlowen.sock", {{"parlowen"}, "/"}).has_value());
  EXPECT_EQ(received.all().size(), 1u);
}

// The running program answers a second start while it holds the start's
// reply: the lines arrive in order, and the start ends when the reply is let
// go. A start that waits for no answer ends as soon as it was taken.
TEST(InstanceSocket, ASecondStartHearsTheRunningProgramUntilItLetsGo) {
  TempDir dir;
  std::mutex mutex;
  std::shared_ptr<app::SecondStartReply> held;
  std::thread answering;
  const auto receive = [&](Handover, std::shared_ptr<app::SecondStartReply> reply) {
    std::lock_guard lock(mutex);
    if (held == nullptr) {
      held = std::move(reply);  // the first start waits for no answer: kept beyond it
      return;
    }
    answering = std::thread([reply = std::move(reply)]() mutable {
      reply->say("音声モデルはまだ使えません: models.sha256 が見つかりません");
      reply->say("second line");
      reply.reset();
    });
  };
  auto listener = InstanceListener::listen(dir / "parlowen.sock", receive);
  ASSERT_TRUE(listener.has_value()) << listener.error();

  EXPECT_TRUE(hand_over(dir / "parlowen.sock", {{"parlowen"}, "/"}).has_value());
  std::string heard;
  EXPECT_TRUE(hand_over(dir / "parlowen.sock", {{"parlowen"}, "/"}, 5000,
                        [&](std::string_view text) { heard += text; }).has_value());
  EXPECT_EQ(heard, "音声モデルはまだ使えません: models.sha256 が見つかりません\nsecond line\n");
  answering.join();
  std::lock_guard lock(mutex);
  held->say("nobody hears this");  // the first start has gone: no failure, no signal
}

}  // namespace
}  // namespace parlowen::platform_linux
