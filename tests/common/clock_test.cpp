#include "common/clock.h"

#include <atomic>
#include <future>

#include <gtest/gtest.h>

#include "common/runtime.h"
#include "fakes/fake_clock.h"
#include "support/test_dir.h"

namespace parlowen {
namespace {

TEST(FakeClock, RunsDueCallbacksInOrderAndHonoursCancel) {
  testing::FakeClock clock;
  std::vector<int> ran;
  clock.schedule(Millis(300), [&] { ran.push_back(3); });
  const TimerId cancelled = clock.schedule(Millis(200), [&] { ran.push_back(2); });
  clock.schedule(Millis(100), [&] { ran.push_back(1); });
  EXPECT_TRUE(clock.cancel(cancelled));
  clock.advance(Millis(250));
  EXPECT_EQ(ran, (std::vector<int>{1}));
  clock.advance(Millis(50));
  EXPECT_EQ(ran, (std::vector<int>{1, 3}));
  EXPECT_FALSE(clock.cancel(cancelled));
}

TEST(ThreadTimer, EarlierTimerScheduledLaterStillRunsFirst) {
  auto timer = make_thread_timer();
  std::promise<int> first;
  std::atomic<bool> set{false};
  auto record = [&](int v) {
    if (!set.exchange(true)) first.set_value(v);
  };
  timer->schedule(Millis(2000), [&] { record(2); });
  timer->schedule(Millis(1), [&] { record(1); });
  EXPECT_EQ(first.get_future().get(), 1);
}

TEST(ThreadTimer, AThrowingCallbackIsLoggedAndTheTimerGoesOn) {
  testing::LogCapture log;
  auto timer = make_thread_timer();
  std::promise<void> last;
  timer->schedule(Millis(1), [] { throw std::runtime_error("boom"); });
  timer->schedule(Millis(2), [] { throw 42; });
  timer->schedule(Millis(3), [&] { last.set_value(); });
  EXPECT_EQ(last.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(log.contains("タイマーの処理が例外で終わりました: boom"));
  EXPECT_TRUE(log.contains("タイマーの処理が例外で終わりました"));
}

TEST(Runtime, ExceptionInTaskDoesNotStopThePool) {
  Runtime rt(2, 2);
  std::promise<void> done;
  rt.spawn([] { throw std::runtime_error("boom"); });
  rt.spawn_blocking([&] { done.set_value(); });
  EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

}  // namespace
}  // namespace parlowen
