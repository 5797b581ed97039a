// set_hotkey, set_hotkey_paused, suspend_hotkey and resume_hotkey.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "commands/command_fixture.h"
#include "commands/hotkey_commands.h"
#include "support/controller_access.h"

namespace parlowen::commands {
namespace {

using ::testing::ElementsAre;
using nlohmann::json;
using parlowen::testing::CommandFixture;
using parlowen::testing::LogCapture;
using parlowen::testing::outcome;

// Builds the complete `press` argument, with all four modifiers present. The reader refuses an
// object that lacks one, so malformed variants are written out by hand in the test that needs
// them.
json press(bool ctrl, bool alt, bool shift, bool meta, const char* code) {
  return json{{"press", {{"ctrl", ctrl}, {"alt", alt}, {"shift", shift}, {"meta", meta}, {"code", code}}}};
}

// Dereferences the parse result unchecked, so the text must be a valid accelerator.
hotkey::Shortcut shortcut(std::string_view text) { return *hotkey::parse_accelerator(text); }

// No engine is set up here, so a combination that passes its checks ends in "unavailable". The
// other codes therefore prove that the combination is judged before the engine is looked for.
TEST(SetHotkey, ChecksTheCombinationBeforeAnythingElse) {
  struct Case {
    json args;
    const char* without_engine;  // the answer before the engine has started
  };
  // The rows show which rule wins. Ctrl with ControlLeft has no main key and is "modifier-only",
  // even when Meta is held too. Shift alone does not count as a modifier, so Shift+A is
  // "needs-modifier". Ctrl+C is "reserved", yet Ctrl+Alt+C gets past every check and reaches
  // "unavailable".
  const Case cases[] = {
      {press(true, false, false, false, "ControlLeft"), "error \"modifier-only\""},
      {press(true, false, false, true, "ControlLeft"), "error \"modifier-only\""},
      {press(false, false, true, false, "KeyA"), "error \"needs-modifier\""},
      {press(true, false, false, true, "KeyA"), "error \"unsupported\""},
      {press(true, false, false, false, "Escape"), "error \"unsupported\""},
      {press(true, false, false, false, "LaunchMail"), "error \"unsupported\""},
      {press(true, false, false, false, "KeyC"), "error \"reserved\""},
      {press(false, true, true, false, "Tab"), "error \"reserved\""},
      {press(false, true, false, false, "F4"), "error \"reserved\""},
      {press(true, true, false, false, "KeyC"), "error \"unavailable\""},
  };
  CommandFixture f;
  for (const Case& c : cases) EXPECT_EQ(outcome(f.call("set_hotkey", c.args)), c.without_engine) << c.args;
  // One fixture serves all the rows, so this shows that none of the refused calls wrote settings.
  EXPECT_FALSE(std::filesystem::exists(f.settings_file()));

  // Four malformed shapes: meta missing, ctrl given as a number, `press` given as text, and
  // `press` absent. Each must be refused as an argument error that names `press`, not with one of
  // the codes above.
  for (const json& bad : {json{{"press", {{"ctrl", true}, {"alt", false}, {"shift", false}, {"code", "KeyK"}}}},
                          json{{"press", {{"ctrl", 1}, {"alt", false}, {"shift", false}, {"meta", false}, {"code", "KeyK"}}}},
                          json{{"press", "Ctrl+K"}}, json::object()}) {
    const auto answer = f.call("set_hotkey", bad);
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.value.get<std::string>().find("`press`") != std::string::npos) << answer.value;
  }
}

TEST(SetHotkey, ReplacesRegistersAndSavesTheHotkey) {
  struct Case {
    json args;
    const char* want;
  };
  const Case cases[] = {
      {press(true, false, true, false, "Digit1"), "Ctrl+Shift+1"},
      {press(false, true, false, false, "Space"), "Alt+Space"},
      {press(true, true, false, false, "KeyC"), "Ctrl+Alt+C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    // A fresh fixture for each row keeps the counters below absolute. Pausing through
    // apply_hotkey_paused directly adds nothing to them, so the expected 1 and 1 come from the
    // command alone.
    CommandFixture f;
    auto shortcuts = f.add_hotkey();
    // Paused before: the new hotkey is registered and no longer paused.
    ASSERT_EQ(hotkey::apply_hotkey_paused(*f.hotkey_state, *shortcuts, true, {}), hotkey::PauseResult::Done);
    auto controller = f.add_controller();
    // Plants a remembered key event so that its removal can be seen: the command has to reset the
    // press tracking when the hotkey changes.
    controller::ControllerTestAccess::hotkey_press(*controller).last_event = SteadyTime{};

    // The answer is the accelerator in its canonical text, which is also what gets saved. The key
    // code Digit1 with Ctrl and Shift becomes "Ctrl+Shift+1".
    EXPECT_EQ(outcome(f.call("set_hotkey", c.args)), std::string("ok \"") + c.want + "\"");
    EXPECT_THAT(shortcuts->registered(), ElementsAre(shortcut(c.want)));
    EXPECT_FALSE(f.hotkey_state->paused());
    EXPECT_EQ(f.store->settings_snapshot().hotkey, c.want);
    EXPECT_FALSE(controller::ControllerTestAccess::hotkey_press(*controller).last_event.has_value());
    EXPECT_EQ(f.tray->refreshes.load(), 1);
    EXPECT_EQ(f.home_updates(), 1);
  }
}

// Covers the two points at which a replacement can fail. In f the registration of the new key is
// refused; in g the key can be registered but the settings cannot be saved. Both must end with the
// old hotkey registered again.
TEST(SetHotkey, PutsTheOldHotkeyBackWhenTheNewOneCannotBeKept) {
  CommandFixture f;
  auto shortcuts = f.add_hotkey();
  shortcuts->held_by_other = {shortcut("Ctrl+Alt+K")};
  LogCapture log;
  EXPECT_EQ(outcome(f.call("set_hotkey", press(true, true, false, false, "KeyK"))), "error \"conflict\"");
  EXPECT_THAT(shortcuts->registered(), ElementsAre(shortcut("Ctrl+Shift+Space")));

  CommandFixture g;
  parlowen::testing::write_test_file(g.dir / "blocker", "x");
  // "blocker" is a regular file, so no settings.json can be created beneath it and the save fails.
  g.use_store({}, g.dir / "blocker" / "settings.json");
  auto other = g.add_hotkey();
  EXPECT_EQ(outcome(g.call("set_hotkey", press(true, true, false, false, "KeyK"))), "error \"settings\"");
  EXPECT_THAT(other->registered(), ElementsAre(shortcut("Ctrl+Shift+Space")));
  // The settings in memory must fall back as well, or they would disagree with the registered key.
  EXPECT_EQ(g.store->settings_snapshot().hotkey, "Ctrl+Shift+Space");
  // The counts cannot be negative, so a sum of 0 means that neither fixture refreshed the tray or
  // sent a home update. A failed replacement changes nothing that the user could see.
  EXPECT_EQ(g.tray->refreshes.load() + g.home_updates() + f.tray->refreshes.load() + f.home_updates(), 0);
}

// The two counters follow different rules. The tray is refreshed after each of the four calls,
// refused or not, while a home update is sent just for the two that change the pause, which gives
// 4 and 2 at the end.
TEST(SetHotkeyPaused, PausesResumesAndRefusesDuringARecording) {
  CommandFixture f;
  EXPECT_EQ(outcome(f.call("set_hotkey_paused", json{{"paused", true}})), "error \"unavailable\"");
  EXPECT_EQ(f.tray->refreshes.load(), 1);  // the job finished, so the tray is refreshed

  auto shortcuts = f.add_hotkey();
  auto controller = f.add_controller();
  CommandFixture::set_recording(*controller, true);
  EXPECT_EQ(outcome(f.call("set_hotkey_paused", json{{"paused", true}})), "error \"recording\"");
  // A refusal during a recording must leave both the pause flag and the registration as they were.
  EXPECT_FALSE(f.hotkey_state->paused());
  EXPECT_EQ(shortcuts->registered().size(), 1u);
  EXPECT_EQ(f.tray->refreshes.load(), 2);
  EXPECT_EQ(f.home_updates(), 0);

  CommandFixture::set_recording(*controller, false);
  EXPECT_EQ(outcome(f.call("set_hotkey_paused", json{{"paused", true}})), "ok null");
  EXPECT_TRUE(f.hotkey_state->paused());
  EXPECT_TRUE(shortcuts->registered().empty());

  // Resuming answers null even when another program now holds the key.
  shortcuts->held_by_other = {shortcut("Ctrl+Shift+Space")};
  EXPECT_EQ(outcome(f.call("set_hotkey_paused", json{{"paused", false}})), "ok null");
  // Not paused and not active together describe a hotkey that should work but could not be
  // registered. The pause is lifted although the key is taken, so callers cannot read success from
  // the null answer and have to look at active().
  EXPECT_FALSE(f.hotkey_state->paused());
  EXPECT_FALSE(f.hotkey_state->active());
  EXPECT_EQ(f.home_updates(), 2);
  EXPECT_EQ(f.tray->refreshes.load(), 4);
}

// Suspending takes the key off without setting the pause, and resuming registers it again unless
// the hotkey is paused. Neither one refreshes the tray or the home view.
TEST(SuspendAndResume, TakeTheHotkeyOffAndPutItBack) {
  CommandFixture f;
  EXPECT_EQ(outcome(f.call("suspend_hotkey")), "error \"unavailable\"");
  EXPECT_EQ(outcome(f.call("resume_hotkey")), "error \"unavailable\"");

  auto shortcuts = f.add_hotkey();
  EXPECT_EQ(outcome(f.call("suspend_hotkey")), "ok null");
  // A second suspend in a row is accepted and has no further effect, so callers need not track
  // whether one is already in force.
  EXPECT_EQ(outcome(f.call("suspend_hotkey")), "ok null");
  EXPECT_TRUE(shortcuts->registered().empty());
  EXPECT_EQ(outcome(f.call("resume_hotkey")), "ok null");
  EXPECT_EQ(shortcuts->registered().size(), 1u);
  EXPECT_EQ(f.tray->refreshes.load() + f.home_updates(), 0);

  // Paused: resuming registers nothing.
  ASSERT_EQ(hotkey::apply_hotkey_paused(*f.hotkey_state, *shortcuts, true, {}), hotkey::PauseResult::Done);
  EXPECT_EQ(outcome(f.call("resume_hotkey")), "ok null");
  EXPECT_TRUE(shortcuts->registered().empty());

  (void)hotkey::apply_hotkey_paused(*f.hotkey_state, *shortcuts, false, {});
  // The key is taken by the other program only after the pause has been lifted above, so that the
  // conflict arises in resume_hotkey. Unlike set_hotkey_paused, which answers null in this
  // situation, resume_hotkey reports it.
  shortcuts->held_by_other = {shortcut("Ctrl+Shift+Space")};
  EXPECT_EQ(outcome(f.call("suspend_hotkey")), "ok null");
  EXPECT_EQ(outcome(f.call("resume_hotkey")), "error \"conflict\"");
}

// An exception inside a job must not escape or leave the caller without an answer: it becomes the
// code "unavailable" and one log line that names the operation and ends with the exception's text.
TEST(HotkeyJobs, AFaultInTheJobAnswersUnavailable) {
  struct Case {
    const char* command;
    json args;
    const char* line;
  };
  const Case cases[] = {
      {"set_hotkey", press(true, true, false, false, "KeyK"), "ホットキーの付け替えが異常終了しました: service died"},
      {"set_hotkey_paused", json{{"paused", true}}, "ホットキーの一時停止の切り替えが異常終了しました: service died"},
      {"suspend_hotkey", json::object(), "ホットキーの登録を外せませんでした: service died"},
      {"resume_hotkey", json::object(), "ホットキーを登録し直せませんでした: service died"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    CommandFixture f;
    auto shortcuts = f.add_hotkey();
    // Unregistering is the one step that all four commands reach, resume_hotkey included, so a
    // single hook makes each of them fail. It is installed after add_hotkey, which keeps the
    // set-up out of its way.
    shortcuts->on_unregister = [] { throw std::runtime_error("service died"); };
    LogCapture log;
    EXPECT_EQ(outcome(f.call(c.command, c.args)), "error \"unavailable\"");
    EXPECT_TRUE(log.contains(c.line)) << ::testing::PrintToString(log.lines());
  }
}

}  // namespace
}  // namespace parlowen::commands
