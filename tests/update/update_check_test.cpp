// The check loop and the single check, on a manual clock and a scripted
// updater service: the schedule, the failure lines and the before-exit hook.

#include "update/update_check.h"

#include <memory>

#include <gtest/gtest.h>

#include "fakes/fake_clock.h"
#include "fakes/fake_dictionary_access.h"
#include "fakes/fake_event_sink.h"
#include "fakes/fake_history_access.h"
#include "fakes/fake_llm_runtime_control.h"
#include "fakes/fake_settings_access.h"
#include "fakes/fake_tray_refresher.h"
#include "fakes/fake_updater.h"
#include "support/test_dir.h"
#include "update/status_ops.h"

namespace parlowen::update {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::FakeUpdateHandle;
using testing::FakeUpdaterService;
using testing::LogCapture;

// The loop's pending callbacks hold the loop, and the loop holds its timer:
// reaching the manual clock only weakly keeps that from being a cycle that
// outlives the test.
class WeakTimer final : public Timer {
 public:
  // Takes a weak pointer, so the timer adds no owner to the clock. The fixture's own shared
  // pointer keeps the clock alive during a test.
  explicit WeakTimer(std::weak_ptr<FakeClock> clock) : clock_(std::move(clock)) {}
  TimerId schedule(Millis delay, std::function<void()> callback) override {
    auto clock = clock_.lock();
    // Once the clock is gone the callback is dropped and 0 is returned as the id.
    return clock ? clock->schedule(delay, std::move(callback)) : 0;
  }
  bool cancel(TimerId id) override {
    auto clock = clock_.lock();
    // With the clock gone there is nothing left to cancel, so the answer is false.
    return clock && clock->cancel(id);
  }

 private:
  std::weak_ptr<FakeClock> clock_;
};

// Wires an UpdateApp to fakes so that the whole loop runs on the test's own thread: advancing
// clock_ fires the timer callbacks, and the blocking jobs they start run inline.
class UpdateCheckTest : public ::testing::Test {
 protected:
  UpdateCheckTest() {
    app_.home = home::new_home_state(std::make_shared<testing::FakeHistoryAccess>(),
                                     std::make_shared<testing::FakeSettingsAccess>(),
                                     std::make_shared<testing::FakeDictionaryAccess>());
    app_.events = events_;
    app_.tray = tray_;
    app_.updater = service_;
    // This is a different clock from clock_, so advancing clock_ does not move it; the loop's
    // schedule depends on the timer alone.
    app_.clock = std::make_shared<FakeClock>();  // the loop itself reads no time
    app_.timer = std::make_shared<WeakTimer>(clock_);
    // Runs the job before returning, so a check has finished and its result is stored by the time
    // advance() returns.
    app_.spawn_blocking = [](std::function<void()> job) { job(); };
    app_.find_controller = [] { return nullptr; };
    // Reads llm_ at each call, so a test can put a runtime in place after the fixture has been
    // built.
    app_.find_llm = [this] { return llm_; };
  }

  // The last hook holds a copy of the application, which holds the service.
  ~UpdateCheckTest() override { service_->last_hook = nullptr; }

  UpdateKind kind() const { return app_.home->update_status_snapshot().kind; }

  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  std::shared_ptr<testing::FakeEventSink> events_ = std::make_shared<testing::FakeEventSink>();
  std::shared_ptr<testing::FakeTrayRefresher> tray_ = std::make_shared<testing::FakeTrayRefresher>();
  std::shared_ptr<FakeUpdaterService> service_ = std::make_shared<FakeUpdaterService>();
  std::shared_ptr<testing::FakeLlmRuntimeControl> llm_;
  UpdateApp app_;
};

TEST_F(UpdateCheckTest, ChecksAtOnceThenEverySixHoursWhileUpToDate) {
  start_update_check_loop(app_);
  // Advancing by nothing still runs what is already due, which here is the first check.
  clock_->advance(0ms);
  EXPECT_EQ(service_->checks, 1);
  EXPECT_EQ(kind(), UpdateKind::UpToDate);
  EXPECT_EQ(events_->count("home-updated"), 1u);
  EXPECT_EQ(tray_->refreshes, 1);
  EXPECT_EQ(service_->time_limits, std::vector<std::chrono::milliseconds>{15s});

  // Stops one millisecond short of six hours, then crosses the mark, which pins the delay exactly.
  clock_->advance(21600s - 1ms);
  EXPECT_EQ(service_->checks, 1);
  clock_->advance(1ms);
  EXPECT_EQ(service_->checks, 2);
}

TEST_F(UpdateCheckTest, FailedCheckIsNotUpToDateAndRetriesAfterHalfAnHour) {
  // Answers are used in order: a transport error first, then a null handle, which means that no
  // update is offered.
  service_->answers = {std::unexpected(UpdaterError::Transport), FakeUpdaterService::Answer{nullptr}};
  LogCapture log;
  start_update_check_loop(app_);
  clock_->advance(0ms);

  EXPECT_EQ(kind(), UpdateKind::CheckFailed);
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"更新の確認に失敗しました（更新なしとは扱いません）（種別: 通信）"});
  // A failed check waits 1800 s instead of 21600 s, again tested one millisecond to either side.
  clock_->advance(1800s - 1ms);
  EXPECT_EQ(service_->checks, 1);
  clock_->advance(1ms);
  EXPECT_EQ(service_->checks, 2);
  EXPECT_EQ(kind(), UpdateKind::UpToDate);
}

TEST_F(UpdateCheckTest, AThrowingServiceIsAFailedCheckAndTheLoopGoesOn) {
  // The exception comes from building the updater, before any check is made. It must become an
  // ordinary failed check, since letting it escape would end the loop.
  service_->build_throws = true;
  LogCapture log;
  start_update_check_loop(app_);
  clock_->advance(0ms);
  EXPECT_EQ(kind(), UpdateKind::CheckFailed);
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"更新の確認に失敗しました（更新なしとは扱いません）（種別: その他）"});

  service_->build_throws = false;
  clock_->advance(1800s);
  // The failed attempt counts as a build too, hence two.
  EXPECT_EQ(service_->builds, 2);
  EXPECT_EQ(kind(), UpdateKind::UpToDate);
}

TEST_F(UpdateCheckTest, OfferedReleaseStopsTheChecksUntilTheStatusAllowsThemAgain) {
  auto handle = std::make_shared<FakeUpdateHandle>(clock_, "1.4.0");
  // The second answer is reached only once the status has gone back to one that allows checks.
  service_->answers = {handle, FakeUpdaterService::Answer{nullptr}};
  start_update_check_loop(app_);
  clock_->advance(0ms);
  EXPECT_EQ(app_.home->update_status_snapshot(), (UpdateStatus{UpdateKind::Available, "1.4.0", {}}));
  // The 15 s limit is meant for the check, so it is lifted from the handle that will do the
  // download.
  EXPECT_TRUE(handle->limit_cleared);

  // Eight six-hour periods pass without a check, because Available calls for none.
  clock_->advance(48h);
  EXPECT_EQ(service_->checks, 1);
  EXPECT_EQ(clock_->pending_count(), 1u) << "the loop keeps looking at the status";

  // An install's re-check found nothing: the loop takes up its schedule at
  // its next look, 600 s at most, and checks 6 hours after that.
  app_.home->with_update_status([](UpdateStatus& s) { s = {UpdateKind::UpToDate, "", {}}; });
  // Covers the worst case: up to 600 s until the loop next looks at the status, then the full
  // 21600 s.
  clock_->advance(600s + 21600s);
  EXPECT_EQ(service_->checks, 2);
}

TEST_F(UpdateCheckTest, StartsOncePerProcess) {
  start_update_check_loop(app_);
  start_update_check_loop(app_);
  clock_->advance(0ms);
  EXPECT_EQ(service_->checks, 1);
  // One pending callback shows that the second call did not set up a loop of its own.
  EXPECT_EQ(clock_->pending_count(), 1u);
}

TEST_F(UpdateCheckTest, FailureLineNamesTheCategoryOnly) {
  struct Case {
    bool at_build;
    UpdaterError error;
    const char* category;
  };
  // The categories are coarser than the errors: a bad HTTP status and a manifest that is not JSON
  // both count as communication failures. at_build selects whether the error arises while the
  // updater is built or from the check itself.
  const Case cases[] = {
      {true, UpdaterError::NoFeedAddress, "その他"},
      {true, UpdaterError::PublicKeyDecode, "検証"},
      {false, UpdaterError::HttpStatus, "通信"},
      {false, UpdaterError::ManifestNotJson, "通信"},
      {false, UpdaterError::NoPlatformPackage, "その他"},
      {false, UpdaterError::Io, "ファイル・インストーラの起動"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.category);
    // The service is shared by all cases, so a build failure from an earlier one has to be removed
    // first.
    service_->build_failure.reset();
    if (c.at_build) service_->build_failure = c.error;
    service_->answers = {std::unexpected(c.error)};
    LogCapture log;
    const CheckResult result = check_for_update(app_);
    EXPECT_EQ(result.outcome, UpdateCheckOutcome::failed());
    EXPECT_EQ(result.handle, nullptr);
    EXPECT_EQ(log.lines(), std::vector<std::string>{fmt::format(
                               "更新の確認に失敗しました（更新なしとは扱いません）（種別: {}）", c.category)});
  }
}

TEST_F(UpdateCheckTest, BeforeExitHookStopsTheLanguageModelOnlyWhenPresent) {
  (void)check_for_update(app_);
  // The hook reaches the service during a check, so a check has to run before there is one to
  // call.
  ASSERT_TRUE(service_->last_hook);
  service_->last_hook();  // no runtime: nothing to stop, and no fault

  llm_ = std::make_shared<testing::FakeLlmRuntimeControl>();
  (void)check_for_update(app_);
  service_->last_hook();
  EXPECT_EQ(llm_->stops, 1);
}

}  // namespace
}  // namespace parlowen::update
