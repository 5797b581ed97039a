/*
 * Runs the hotkey operations against a fake shortcut service and checks the returned result, the
 * active and paused flags, and what the service holds registered. Most tests call start() first,
 * so the call log begins after the first registration, and then pause, suspend or replace the
 * hotkey. Setting held_by_other makes a registration fail, which drives the conflict and rollback
 * paths. In the fixture a small callback stands in for saving; the last test uses a real settings
 * store on disk instead.
 */
#include "hotkey/hotkey_state.h"

#include <gtest/gtest.h>

#include "fakes/fake_global_shortcuts.h"
#include "settings/settings_store.h"
#include "support/test_dir.h"

namespace parlowen::hotkey {
namespace {

using testing::FakeGlobalShortcuts;
using Op = FakeGlobalShortcuts::Op;

// state_ begins with kOld, and kNew is what the text "Ctrl+Alt+K" parses to, so the replace tests
// can compare both forms.
const Shortcut kOld{kModCtrl | kModShift, Key::Space};
const Shortcut kNew{kModCtrl | kModAlt, Key::K};
// Logged in full for each refused registration. The tests compare whole lines, so a change to the
// wording has to be made here too.
const std::string kHeld = "ホットキーを登録できません: ほかのプログラムがこのキーの組み合わせを使っています";

class HotkeyOperations : public ::testing::Test {
 protected:
  // Registers the old hotkey as the engine start does.
  void start() {
    register_hotkey(state_, service_);
    // Drops the registration just made from the log, so calls() shows only what the operation
    // under test did.
    service_.clear_calls();
  }
  [[nodiscard]] bool registered(const Shortcut& s) const {
    // Held in a local because the iterator found and end() must come from the same container.
    const auto r = service_.registered();
    return std::ranges::find(r, s) != r.end();
  }
  ReplaceResult replace(std::string_view text) {
    // The save step succeeds while save_error_ is empty. The text is recorded only on success, so
    // an empty saved_ means that nothing was saved, whether the step failed or was not reached.
    return replace_hotkey(state_, service_, text, [this](std::string_view t) -> std::expected<void, std::string> {
      if (!save_error_.empty()) return std::unexpected(save_error_);
      saved_.emplace_back(t);
      return {};
    });
  }

  FakeGlobalShortcuts service_;
  HotkeyState state_{kOld};
  bool recording_ = false;
  // Reads recording_ at the time of each call, so a test can flip the flag between two checks
  // within one operation.
  RecordingCheck recording_runs_ = [this] { return recording_; };
  std::vector<std::string> saved_;
  std::string save_error_;
};

TEST_F(HotkeyOperations, RegisterRecordsTheOutcomeAndLogsARefusal) {
  register_hotkey(state_, service_);
  EXPECT_TRUE(state_.active());
  EXPECT_FALSE(state_.paused());
  EXPECT_TRUE(registered(kOld));

  // Needs its own state and service, since state_ is already registered above.
  HotkeyState other{kOld};
  FakeGlobalShortcuts taken;
  taken.held_by_other = {kOld};
  testing::LogCapture log;
  register_hotkey(other, taken);
  EXPECT_FALSE(other.active());
  EXPECT_EQ(log.lines(), std::vector<std::string>{kHeld});
}

TEST_F(HotkeyOperations, PauseAndResume) {
  start();
  EXPECT_EQ(apply_hotkey_paused(state_, service_, true, recording_runs_), PauseResult::Done);
  EXPECT_TRUE(state_.paused());
  EXPECT_FALSE(state_.active());
  EXPECT_FALSE(registered(kOld));

  // Pausing again only unregisters an unregistered shortcut, silently.
  testing::LogCapture log;
  EXPECT_EQ(apply_hotkey_paused(state_, service_, true, recording_runs_), PauseResult::Done);
  EXPECT_TRUE(state_.paused());
  EXPECT_TRUE(log.lines().empty());

  // An empty check is accepted when resuming. Other tests pause with one as well, where it counts
  // as no recording running.
  EXPECT_EQ(apply_hotkey_paused(state_, service_, false, {}), PauseResult::Done);
  EXPECT_FALSE(state_.paused());
  EXPECT_TRUE(state_.active());
  EXPECT_TRUE(registered(kOld));
}

TEST_F(HotkeyOperations, PauseIsRefusedWhileRecording) {
  start();
  recording_ = true;
  EXPECT_EQ(apply_hotkey_paused(state_, service_, true, recording_runs_), PauseResult::Recording);
  // An empty log shows that the check comes before the service is touched, so a refused pause
  // leaves no gap in which the hotkey is dead.
  EXPECT_TRUE(service_.calls().empty());
  EXPECT_FALSE(state_.paused());
  EXPECT_TRUE(state_.active());
}

TEST_F(HotkeyOperations, PauseIsUndoneWhenARecordingStartsMeanwhile) {
  start();
  // The flag turns true only inside the unregister call, so the first check still passes. The
  // Recording result must then come from a second check after unregistering, and the pause is
  // rolled back by registering kOld again.
  service_.on_unregister = [this] { recording_ = true; };
  EXPECT_EQ(apply_hotkey_paused(state_, service_, true, recording_runs_), PauseResult::Recording);
  EXPECT_FALSE(state_.paused());
  EXPECT_TRUE(state_.active());
  EXPECT_TRUE(registered(kOld));
}

TEST_F(HotkeyOperations, ResumeThatCannotRegisterIsStillDone) {
  start();
  ASSERT_EQ(apply_hotkey_paused(state_, service_, true, {}), PauseResult::Done);
  // Taken only after the pause, so start() could still register it.
  service_.held_by_other = {kOld};
  testing::LogCapture log;
  // Done means that the pause has ended, not that the hotkey works. Callers have to look at
  // active() for that.
  EXPECT_EQ(apply_hotkey_paused(state_, service_, false, {}), PauseResult::Done);
  EXPECT_FALSE(state_.paused());
  EXPECT_FALSE(state_.active());
  EXPECT_EQ(log.lines(), std::vector<std::string>{kHeld});
}

TEST_F(HotkeyOperations, SuspendAndResumeKeepThePause) {
  start();
  unregister_hotkey(state_, service_);
  // Repeated on purpose: a second suspend changes nothing, and one reregister still brings the
  // hotkey back.
  unregister_hotkey(state_, service_);
  EXPECT_FALSE(state_.active());
  EXPECT_FALSE(registered(kOld));
  EXPECT_TRUE(reregister_hotkey(state_, service_));
  EXPECT_TRUE(state_.active());
  EXPECT_TRUE(registered(kOld));

  // Resuming a paused hotkey answers true and registers nothing.
  ASSERT_EQ(apply_hotkey_paused(state_, service_, true, {}), PauseResult::Done);
  unregister_hotkey(state_, service_);
  EXPECT_TRUE(state_.paused());
  service_.clear_calls();
  // True here means that there was no conflict, not that the hotkey is registered. A suspend
  // during a pause must not end the pause when it is resumed.
  EXPECT_TRUE(reregister_hotkey(state_, service_));
  EXPECT_TRUE(service_.calls().empty());
  EXPECT_TRUE(state_.paused());
  EXPECT_FALSE(registered(kOld));
}

TEST_F(HotkeyOperations, ResumeReportsAConflict) {
  start();
  unregister_hotkey(state_, service_);
  service_.held_by_other = {kOld};
  // Unlike the end of a pause, which answers Done on a conflict, this call reports the conflict in
  // its return value.
  EXPECT_FALSE(reregister_hotkey(state_, service_));
  EXPECT_FALSE(state_.active());
}

TEST_F(HotkeyOperations, ReplaceRegistersSavesAndTakesOver) {
  start();
  EXPECT_EQ(replace("Ctrl+Alt+K"), ReplaceResult::Done);
  EXPECT_TRUE(state_.accelerator() == kNew);
  EXPECT_EQ(saved_, std::vector<std::string>{"Ctrl+Alt+K"});
  // Fixes the order as well as the calls: the old shortcut is released before the new one is
  // registered, so the two are not held at once.
  EXPECT_EQ(service_.calls(), (std::vector<FakeGlobalShortcuts::Call>{{Op::Unregister, kOld}, {Op::Register, kNew}}));
  EXPECT_EQ(service_.registered(), std::vector<Shortcut>{kNew});
  EXPECT_TRUE(state_.active());
}

TEST_F(HotkeyOperations, ReplaceWhilePausedEndsThePause) {
  start();
  ASSERT_EQ(apply_hotkey_paused(state_, service_, true, {}), PauseResult::Done);
  EXPECT_EQ(replace("Ctrl+Alt+K"), ReplaceResult::Done);
  // A successful replacement leaves the hotkey registered, so the paused flag has to go with it.
  EXPECT_FALSE(state_.paused());
  EXPECT_TRUE(state_.active());
  EXPECT_EQ(service_.registered(), std::vector<Shortcut>{kNew});
}

TEST_F(HotkeyOperations, ReplaceWithTextThatDoesNotParseChangesNothing) {
  start();
  // The text is parsed before anything else happens, so a bad one never costs the user the working
  // hotkey.
  EXPECT_EQ(replace("Ctrl+Nope"), ReplaceResult::Unavailable);
  EXPECT_TRUE(service_.calls().empty());
  EXPECT_TRUE(saved_.empty());
  EXPECT_TRUE(state_.accelerator() == kOld);
}

TEST_F(HotkeyOperations, RefusedReplacementPutsTheOldHotkeyBack) {
  start();
  service_.held_by_other = {kNew};
  testing::LogCapture log;
  EXPECT_EQ(replace("Ctrl+Alt+K"), ReplaceResult::Conflict);
  // Just one line: the refusal of kNew is logged, and putting kOld back succeeds silently.
  EXPECT_EQ(log.lines(), std::vector<std::string>{kHeld});
  EXPECT_TRUE(state_.accelerator() == kOld);
  EXPECT_TRUE(saved_.empty());
  EXPECT_EQ(service_.registered(), std::vector<Shortcut>{kOld});
  EXPECT_TRUE(state_.active());

  // The old hotkey still works through a suspend and resume afterwards.
  unregister_hotkey(state_, service_);
  EXPECT_TRUE(reregister_hotkey(state_, service_));
  EXPECT_EQ(service_.registered(), std::vector<Shortcut>{kOld});
}

TEST_F(HotkeyOperations, RefusedReplacementWhenTheOldOneIsTakenToo) {
  start();
  // Set after start(), so kOld is registered at first. Once it is released for the replacement it
  // cannot be had again, and the state ends up inactive.
  service_.held_by_other = {kNew, kOld};
  EXPECT_EQ(replace("Ctrl+Alt+K"), ReplaceResult::Conflict);
  EXPECT_FALSE(state_.active());
  EXPECT_TRUE(service_.registered().empty());
}

TEST_F(HotkeyOperations, RefusedReplacementWhilePausedRegistersNothing) {
  start();
  ASSERT_EQ(apply_hotkey_paused(state_, service_, true, {}), PauseResult::Done);
  service_.held_by_other = {kNew};
  EXPECT_EQ(replace("Ctrl+Alt+K"), ReplaceResult::Conflict);
  // There was no registered hotkey to put back, so the rollback must leave the pause as it was
  // rather than register kOld.
  EXPECT_TRUE(state_.paused());
  EXPECT_FALSE(state_.active());
  EXPECT_TRUE(service_.registered().empty());
}

TEST_F(HotkeyOperations, UnsavedReplacementTakesTheNewOneOff) {
  start();
  // Saving comes after the new shortcut is registered, so a failure has two things to undo: kNew
  // is taken off and kOld is registered again. The log carries the error of the save step itself.
  save_error_ = "設定ファイルを読み書きできません: 書けません";
  testing::LogCapture log;
  EXPECT_EQ(replace("Ctrl+Alt+K"), ReplaceResult::Settings);
  EXPECT_EQ(log.lines(), std::vector<std::string>{save_error_});
  EXPECT_TRUE(state_.accelerator() == kOld);
  EXPECT_EQ(service_.registered(), std::vector<Shortcut>{kOld});
  EXPECT_TRUE(state_.active());
}

TEST(ReplaceHotkeyWithTheSettingsStore, SavesTheNewTextAndReportsAFailedSave) {
  testing::TempDir dir;
  settings::SettingsStore store = settings::load_settings(dir / "settings.json");
  FakeGlobalShortcuts service;
  HotkeyState state{kOld};
  register_hotkey(state, service);
  EXPECT_EQ(replace_hotkey(state, service, "Ctrl+Alt+K", save_to_settings(store)), ReplaceResult::Done);
  EXPECT_EQ(store.settings_snapshot().hotkey, "Ctrl+Alt+K");
  EXPECT_NE(testing::read_test_file(dir / "settings.json").find("\"hotkey\": \"Ctrl+Alt+K\""), std::string::npos);

  // A folder where the temporary file goes makes the save fail.
  std::filesystem::create_directories(dir / "settings.json.tmp" / "child");
  testing::LogCapture log;
  // By now kNew is the current hotkey, so the rollback returns to Ctrl+Alt+K and not to kOld. The
  // snapshot must keep that text too, or the store and the state would disagree.
  EXPECT_EQ(replace_hotkey(state, service, "Alt+F5", save_to_settings(store)), ReplaceResult::Settings);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.lines()[0].starts_with("設定ファイルを読み書きできません: ")) << log.lines()[0];
  EXPECT_EQ(store.settings_snapshot().hotkey, "Ctrl+Alt+K");
  EXPECT_TRUE(state.accelerator() == kNew);
}

}  // namespace
}  // namespace parlowen::hotkey
