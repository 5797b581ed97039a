// The install routine on a manual clock, a scripted updater service and a
// real controller on fake seams: every way of stopping, the stall watch,
// the wait for an idle controller and the clean-up after a failed hand-over.

#include "update/update_install.h"

#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

#include "fakes/fake_clock.h"
#include "fakes/fake_dictionary_access.h"
#include "fakes/fake_effect_runner.h"
#include "fakes/fake_event_sink.h"
#include "fakes/fake_history_access.h"
#include "fakes/fake_hotkey_access.h"
#include "fakes/fake_llm_runtime_control.h"
#include "fakes/fake_settings_access.h"
#include "fakes/fake_thread_spawner.h"
#include "fakes/fake_tray_refresher.h"
#include "fakes/fake_updater.h"
#include "fakes/fake_window_system.h"
#include "support/test_dir.h"

namespace parlowen::update {
namespace {

using namespace std::chrono_literals;
using controller::ActionKind;
using controller::ControllerMessage;
using controller::MessageKind;
using controller::NoticeReason;
using testing::FakeClock;
using testing::FakeUpdateHandle;
using testing::FakeUpdaterService;
using testing::LogCapture;
using Stop = InstallStopReason;

// Joins the install routine to fakes and one manual clock, so that waits of minutes pass instantly
// on the test's thread. A test scripts the updater's answer and the handle's behaviour, calls the
// routine, then reads the outcome from the status, the events, the log and the handle.
class UpdateInstallTest : public ::testing::Test {
 protected:
  UpdateInstallTest() {
    app_.home = home_;
    app_.events = events_;
    app_.tray = tray_;
    app_.updater = service_;
    app_.clock = clock_;
    // One object serves as both clock and timer, so when the routine sleeps, callbacks scheduled
    // on clock_ fall due along the way.
    app_.timer = clock_;
    app_.spawn_blocking = [](std::function<void()> job) { job(); };
    // Yields null until make_controller() has run, which stands for an application without a
    // controller.
    app_.find_controller = [this] { return controller_; };
    app_.find_llm = [this] { return llm_; };
    set_status({UpdateKind::Available, "1.4.0", {}});
    // Tests that run several installs without scripting a new answer get this same handle each
    // time.
    service_->answers = {handle_};
  }

  // The last hook holds a copy of the application, which holds the service.
  ~UpdateInstallTest() override { service_->last_hook = nullptr; }

  void set_status(const UpdateStatus& s) {
    home_->with_update_status([&](UpdateStatus& u) { u = s; });
  }
  UpdateStatus status() const { return home_->update_status_snapshot(); }

  // A controller on fake seams whose messages are handled at once.
  void make_controller() {
    // The controller itself is real; its effects, windows, hotkeys and thread are fakes. Nothing
    // runs in the background, so its state changes only through send().
    controller_ = controller::start_controller({effects_, std::make_shared<testing::FakeWindowSystem>(),
                                                events_, tray_, clock_, clock_, threads_},
                                               home_, std::make_shared<testing::FakeHotkeyAccess>(),
                                               std::make_shared<std::atomic<bool>>(true));
    (void)threads_->take();  // the controller thread's body: messages are handled directly here
  }
  // The message has been fully handled when this returns. The id matters for messages about one
  // particular recording and stays 0 for the others.
  void send(MessageKind kind, controller::RecordingId id = 0) {
    controller::handle_controller_message(*controller_, ControllerMessage::with_id(kind, id));
  }

  // Members are initialised in the order they are declared, so clock_ must stay above handle_, and
  // the fakes above app_, whose fields are filled from them in the constructor.
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  std::shared_ptr<home::HomeState> home_ = home::new_home_state(std::make_shared<testing::FakeHistoryAccess>(),
                                                                std::make_shared<testing::FakeSettingsAccess>(),
                                                                std::make_shared<testing::FakeDictionaryAccess>());
  std::shared_ptr<testing::FakeEventSink> events_ = std::make_shared<testing::FakeEventSink>();
  std::shared_ptr<testing::FakeTrayRefresher> tray_ = std::make_shared<testing::FakeTrayRefresher>();
  std::shared_ptr<FakeUpdaterService> service_ = std::make_shared<FakeUpdaterService>();
  std::shared_ptr<FakeUpdateHandle> handle_ = std::make_shared<FakeUpdateHandle>(clock_, "1.4.0");
  std::shared_ptr<testing::FakeEffectRunner> effects_ = std::make_shared<testing::FakeEffectRunner>();
  std::shared_ptr<testing::FakeThreadSpawner> threads_ = std::make_shared<testing::FakeThreadSpawner>();
  std::shared_ptr<controller::Controller> controller_;
  std::shared_ptr<testing::FakeLlmRuntimeControl> llm_;
  UpdateApp app_;
};

TEST_F(UpdateInstallTest, HandsTheVerifiedPackageOverAfterAFreshCheck) {
  handle_->download_result = std::string("signed package");
  EXPECT_TRUE(install_available_update(app_).has_value());

  EXPECT_EQ(service_->time_limits, std::vector<std::chrono::milliseconds>{15s}) << "a new updater for the re-check";
  EXPECT_TRUE(handle_->limit_cleared);
  // The handle must receive exactly the bytes the download produced.
  EXPECT_EQ(handle_->installed, std::vector<std::string>{"signed package"});
  // A successful hand-over leaves the status at Installing; there is no separate status for
  // "done".
  EXPECT_EQ(status(), (UpdateStatus{UpdateKind::Installing, "1.4.0", {}}));
  EXPECT_EQ(events_->count("home-updated"), 2u) << "after the begin and after the re-check";
  EXPECT_EQ(tray_->refreshes, 2);
  EXPECT_TRUE(clock_->sleeps().empty()) << "no controller (models failed their check): no waiting";
}

TEST_F(UpdateInstallTest, StopsWhenNothingIsOfferedOrTheReCheckSaysOtherwise) {
  struct Case {
    const char* name;
    UpdateStatus from;
    FakeUpdaterService::Answer recheck;
    Stop want;
    UpdateStatus after;
    // Number of "home-updated" events this case alone should cause.
    std::size_t announced;
  };
  // With 0 events the install never began, so the status is unchanged. With 2, the begin and the
  // outcome of the re-check were both announced. The last case starts with the reason Verify and
  // ends with Download, which shows that the old reason is replaced.
  const Case cases[] = {
      {"already installing", {UpdateKind::Installing, "1.4.0", {}}, handle_, Stop::Unavailable,
       {UpdateKind::Installing, "1.4.0", {}}, 0},
      {"nothing offered", {UpdateKind::UpToDate, "", {}}, handle_, Stop::Unavailable, {UpdateKind::UpToDate, "", {}}, 0},
      {"release withdrawn", {UpdateKind::Available, "1.4.0", {}}, nullptr, Stop::Gone, {UpdateKind::UpToDate, "", {}}, 2},
      {"re-check failed", {UpdateKind::InstallFailed, "1.4.0", InstallFailureReason::Verify},
       std::unexpected(UpdaterError::Transport), Stop::Download,
       {UpdateKind::InstallFailed, "1.4.0", InstallFailureReason::Download}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_status(c.from);
    service_->answers = {c.recheck};
    // The sink keeps its events across the cases, so only the difference belongs to this one.
    const std::size_t before = events_->count("home-updated");
    EXPECT_EQ(install_available_update(app_), std::unexpected(c.want));
    EXPECT_EQ(status(), c.after);
    EXPECT_EQ(events_->count("home-updated") - before, c.announced);
  }
  // None of these cases may get as far as the download.
  EXPECT_EQ(handle_->downloads_started, 0);
}

TEST_F(UpdateInstallTest, TrayTaskWritesTheStopReason) {
  // An install is already under way, so the task is refused, and the reason has to reach the log.
  set_status({UpdateKind::Installing, "1.4.0", {}});
  LogCapture log;
  run_update_task(app_);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"トレイからの更新を終えられませんでした（種別: unavailable）"});

  // Without a home there is no status to act on, and the task ends without writing a line.
  UpdateApp without_home = app_;
  without_home.home = nullptr;
  LogCapture quiet;
  run_update_task(without_home);
  EXPECT_TRUE(quiet.lines().empty());
}

TEST_F(UpdateInstallTest, ReCheckOfferingANewerVersionInstallsThatOne) {
  // The status offers 1.4.0 but the re-check answers with 1.5.0; the version and the package must
  // both come from the newer handle.
  auto newer = std::make_shared<FakeUpdateHandle>(clock_, "1.5.0");
  service_->answers = {newer};
  EXPECT_TRUE(install_available_update(app_).has_value());
  EXPECT_EQ(status(), (UpdateStatus{UpdateKind::Installing, "1.5.0", {}}));
  EXPECT_EQ(newer->installed.size(), 1u);
}

TEST_F(UpdateInstallTest, StallWatch) {
  struct Case {
    const char* name;
    // Times at which a chunk arrives, counted from the start of the download.
    std::vector<Millis> chunks;
    // When the download completes; no value means that it never does.
    std::optional<Millis> finish;
    bool stalls;
    Millis abandoned_after;  // for a stall: abandoned in the second before this
  };
  // The limit applies to silence, not to total time: the first download takes 290 s, but its
  // longest gap is 59 s. In the last case a chunk at 10 s restarts the count, so the limit is
  // reached at 70 s and the download is given up by 71 s.
  const Case cases[] = {
      {"a chunk every 59 s keeps it going", {59s, 118s, 177s, 236s}, 290s, false, {}},
      {"nothing for 60 s from the start", {}, std::nullopt, true, 61s},
      {"nothing for 60 s after a chunk", {10s}, std::nullopt, true, 71s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_status({UpdateKind::Available, "1.4.0", {}});
    // A new handle for each case starts its counters of abandoned downloads and installed packages
    // from zero.
    handle_ = std::make_shared<FakeUpdateHandle>(clock_, "1.4.0");
    handle_->chunks_at = c.chunks;
    handle_->finishes_at = c.finish;
    service_->answers = {handle_};
    // The clock runs on from case to case, so elapsed time is measured from here.
    const SteadyTime start = clock_->now();
    LogCapture log;

    const auto done = install_available_update(app_);

    if (!c.stalls) {
      EXPECT_TRUE(done.has_value());
      EXPECT_EQ(handle_->downloads_abandoned, 0);
      continue;
    }
    EXPECT_EQ(done, std::unexpected(Stop::Download));
    EXPECT_EQ(handle_->downloads_abandoned, 1);
    // The one-second window leaves room for a watch that looks at intervals: a limit reached at 60
    // s may be noticed as late as 61 s.
    EXPECT_GE(clock_->now() - start, c.abandoned_after - 1s);
    EXPECT_LE(clock_->now() - start, c.abandoned_after);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"更新ファイルの取得が止まりました（無通信の上限を超えました）"});
    EXPECT_EQ(status(), (UpdateStatus{UpdateKind::InstallFailed, "1.4.0", InstallFailureReason::Download}));
    EXPECT_TRUE(handle_->installed.empty());
  }
}

TEST_F(UpdateInstallTest, FailedDownloadStopsByCategory) {
  struct Case {
    UpdaterError error;
    Stop want;
    InstallFailureReason reason;
    const char* line;
  };
  // Both signature errors stop as Verify, while a bad HTTP status stops as Download. The log names
  // only the category, so the two Verify cases write the same line.
  const Case cases[] = {
      {UpdaterError::SignatureInvalid, Stop::Verify, InstallFailureReason::Verify,
       "更新ファイルの取得に失敗しました（種別: 検証）"},
      {UpdaterError::SignedVersionMismatch, Stop::Verify, InstallFailureReason::Verify,
       "更新ファイルの取得に失敗しました（種別: 検証）"},
      {UpdaterError::HttpStatus, Stop::Download, InstallFailureReason::Download,
       "更新ファイルの取得に失敗しました（種別: 通信）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The case before left InstallFailed behind; each one starts again from an offered release.
    set_status({UpdateKind::Available, "1.4.0", {}});
    handle_->download_result = std::unexpected(c.error);
    LogCapture log;
    EXPECT_EQ(install_available_update(app_), std::unexpected(c.want));
    EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
    EXPECT_EQ(status(), (UpdateStatus{UpdateKind::InstallFailed, "1.4.0", c.reason}));
    EXPECT_TRUE(handle_->installed.empty()) << "an unverified package is never installed";
  }
}

TEST_F(UpdateInstallTest, AFaultEndsInTheFailureOfItsStageNeverInInstalling) {
  // The download throws instead of returning an error. Were the status left at Installing, no new
  // check or install could begin from it, so the fault has to be turned into a failure.
  handle_->download_throws = true;
  LogCapture log;
  EXPECT_EQ(install_available_update(app_), std::unexpected(Stop::Download));
  EXPECT_EQ(status(), (UpdateStatus{UpdateKind::InstallFailed, "1.4.0", InstallFailureReason::Download}));
  // A fault has its own line, distinct from the one for a download that reports an error.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"更新のインストールが途中で途切れました"});
  // The begin, the re-check and the failure are each announced once.
  EXPECT_EQ(events_->count("home-updated"), 3u);
}

TEST_F(UpdateInstallTest, WaitsForTheControllerToBeIdleAndRefusesStartsMeanwhile) {
  make_controller();
  // This first press starts the recording, which makes the controller busy before the install is
  // asked for.
  send(MessageKind::Toggle);  // recording 1 runs when the download is done
  // While the routine waits: the recording is stopped at 100 ms (its text is
  // still being recognised), a start press at 300 ms is refused, and the
  // recognition ends without speech at 350 ms.
  clock_->schedule(100ms, [&] { send(MessageKind::Toggle); });
  // Forgets the effects of the start and stop presses, so the checks at the end see only what
  // happened from 150 ms on.
  clock_->schedule(150ms, [&] { effects_->clear(); });
  clock_->schedule(300ms, [&] { send(MessageKind::Toggle); });
  // The id must be that of the running recording, the first one and therefore 1. This message is
  // what brings the controller back to idle.
  clock_->schedule(350ms, [&] { send(MessageKind::NoSpeechDetected, 1); });
  // Runs at the moment of the hand-over, so it proves that the controller is idle at that point
  // and not merely by the end.
  handle_->on_install = [&](const std::string&) -> std::expected<void, UpdaterError> {
    EXPECT_TRUE(controller::is_idle(*controller_));
    return {};
  };

  EXPECT_TRUE(install_available_update(app_).has_value());

  EXPECT_EQ(handle_->installed.size(), 1u);
  EXPECT_EQ(effects_->notices(), std::vector{NoticeReason::Updating}) << "the press at 300 ms was refused";
  EXPECT_EQ(effects_->flushes(), 1) << "pending prompts become missed pairs once idle";
  // Busy at 0 ms, so it sleeps to 200 ms; still recognising, so it sleeps to 400 ms; idle since
  // 350 ms, so it goes on. That makes two sleeps.
  EXPECT_EQ(clock_->sleeps(), (std::vector<Millis>{200ms, 200ms})) << "one idle check every 200 ms";
  EXPECT_TRUE(controller_->update_pending.load()) << "never cleared after a hand-over";
}

TEST_F(UpdateInstallTest, FailedHandOverReopensDictationAndRestartsTheLanguageModel) {
  struct Case {
    const char* name;
    // Stands in for the hand-over, and may fail either by returning an error or by throwing.
    std::function<std::expected<void, UpdaterError>(const std::string&)> install;
    const char* line;
  };
  // Both ways of failing must end alike. Only the log line differs: a returned error is named by
  // its category, an exception by its own text.
  const Case cases[] = {
      {"installer not started",
       [](const std::string&) -> std::expected<void, UpdaterError> {
         return std::unexpected(UpdaterError::InstallerStart);
       },
       "更新のインストールに失敗しました（種別: ファイル・インストーラの起動）"},
      {"install job ended by a fault",
       [](const std::string&) -> std::expected<void, UpdaterError> { throw std::runtime_error("boom"); },
       "更新のインストールに失敗しました: boom"},
  };
  // Both cases share one controller, so the second install also depends on the first having
  // cleaned up after itself.
  make_controller();
  llm_ = std::make_shared<testing::FakeLlmRuntimeControl>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_status({UpdateKind::Available, "1.4.0", {}});
    handle_->on_install = c.install;
    LogCapture log;
    // The count carries over between cases, so each one checks for exactly one more.
    const int reconciles = llm_->reconciles;

    EXPECT_EQ(install_available_update(app_), std::unexpected(Stop::Install));

    EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
    EXPECT_EQ(status(), (UpdateStatus{UpdateKind::InstallFailed, "1.4.0", InstallFailureReason::Install}));
    // Left set, this flag would have the controller go on refusing to start recordings although no
    // update is coming.
    EXPECT_FALSE(controller_->update_pending.load());
    EXPECT_EQ(llm_->reconciles, reconciles + 1);
  }
  // Drops whatever the two failed installs recorded, so the next press accounts for every action
  // counted below.
  effects_->clear();
  send(MessageKind::Toggle);
  EXPECT_EQ(effects_->actions().size(), 1u) << "new recordings are accepted again";
  EXPECT_EQ(effects_->actions()[0].kind, ActionKind::StartRecording);
}

}  // namespace
}  // namespace parlowen::update
