// The paste and re-paste sequences against a scripted backend: which calls
// they make in which order, and what they answer.
#include "paste/paste.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/fake_paste_backend.h"
#include "support/test_dir.h"

namespace parlowen::paste {
namespace {

using testing::FakePasteBackend;
using Calls = std::vector<std::string>;

constexpr WindowHandle kTarget = 0x400001;
constexpr WindowHandle kOther = 0x600001;
const std::vector<ClipboardEntry> kUserClipboard{{{'o', 'l', 'd'}, 13, {}}};

struct PasteCase {
  const char* name;
  // Runs after the defaults are set, so a row states just what differs from a paste that works.
  std::function<void(FakePasteBackend&)> script;
  PasteResult want;
  Calls want_calls;
};

// The rows share two rules: the foreground is checked before the save and again after the modifier
// wait, and once set_clipboard_text has been called the sequence ends in restore_clipboard or, if
// the saved list was empty, in empty_clipboard.
TEST(PasteWithClipboard, FollowsTheSequence) {
  // The flag in SendError says whether V went down. With 1 of 4 events sent only Ctrl went down,
  // so nothing can be pasted and the restore comes at once. With 3 sent the target may still fetch
  // the text, and restoring without the settle wait could hand it the user's old content.
  const PasteCase cases[] = {
      {"pasted, user's clipboard restored",
       [](FakePasteBackend&) {},
       PasteCode::Pasted,
       {"foreground_window", "save_clipboard", "set_clipboard_text", "wait_modifiers_released", "foreground_window",
        "any_modifier_down", "send_ctrl_v", "settle_after_paste", "restore_clipboard"}},
      {"another window in front: clipboard untouched",
       [](FakePasteBackend& b) { b.foreground = {kOther}; },
       PasteCode::TargetNotInFront,
       {"foreground_window"}},
      {"nothing in front",
       [](FakePasteBackend& b) { b.foreground = {std::nullopt}; },
       PasteCode::TargetNotInFront,
       {"foreground_window"}},
      {"the save fails before anything changed",
       [](FakePasteBackend& b) { b.saved = std::unexpected("読めない"); },
       std::unexpected(PasteError{PasteError::Kind::Clipboard, "読めない"}),
       {"foreground_window", "save_clipboard"}},
      {"the set fails: restored, the set's text reported",
       [](FakePasteBackend& b) { b.set_result = std::unexpected("置けない"); },
       std::unexpected(PasteError{PasteError::Kind::Clipboard, "置けない"}),
       {"foreground_window", "save_clipboard", "set_clipboard_text", "restore_clipboard"}},
      {"the user switches windows during the modifier wait",
       [](FakePasteBackend& b) { b.foreground_after_wait = kOther; },
       PasteCode::TargetNotInFront,
       {"foreground_window", "save_clipboard", "set_clipboard_text", "wait_modifiers_released", "foreground_window",
        "restore_clipboard"}},
      {"Ctrl still held after the wait",
       [](FakePasteBackend& b) { b.modifier_down = true; },
       PasteCode::ModifiersHeld,
       {"foreground_window", "save_clipboard", "set_clipboard_text", "wait_modifiers_released", "foreground_window",
        "any_modifier_down", "restore_clipboard"}},
      {"an empty clipboard before: emptied after, no dictated text stays",
       [](FakePasteBackend& b) { b.saved = std::vector<ClipboardEntry>{}; },
       PasteCode::Pasted,
       {"foreground_window", "save_clipboard", "set_clipboard_text", "wait_modifiers_released", "foreground_window",
        "any_modifier_down", "send_ctrl_v", "settle_after_paste", "empty_clipboard"}},
      {"Ctrl went down but not V: restored at once",
       [](FakePasteBackend& b) { b.send_result = std::unexpected(SendError{"4 件中 1 件しか送れませんでした", false}); },
       std::unexpected(PasteError{PasteError::Kind::Send, "4 件中 1 件しか送れませんでした"}),
       {"foreground_window", "save_clipboard", "set_clipboard_text", "wait_modifiers_released", "foreground_window",
        "any_modifier_down", "send_ctrl_v", "restore_clipboard"}},
      {"V went down: the target may paste, so the settle wait stays",
       [](FakePasteBackend& b) { b.send_result = std::unexpected(SendError{"4 件中 3 件しか送れませんでした", true}); },
       std::unexpected(PasteError{PasteError::Kind::Send, "4 件中 3 件しか送れませんでした"}),
       {"foreground_window", "save_clipboard", "set_clipboard_text", "wait_modifiers_released", "foreground_window",
        "any_modifier_down", "send_ctrl_v", "settle_after_paste", "restore_clipboard"}},
  };
  for (const PasteCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakePasteBackend backend;
    // This single answer has to serve both foreground checks; foreground_after_wait changes the
    // second one.
    backend.foreground = {kTarget};
    backend.saved = kUserClipboard;
    c.script(backend);
    EXPECT_EQ(paste_with_clipboard(backend, kTarget, "こんにちは"), c.want);
    EXPECT_EQ(backend.calls, c.want_calls);
    if (std::ranges::find(backend.calls, "set_clipboard_text") != backend.calls.end()) {
      EXPECT_EQ(backend.set_text, "こんにちは");
      EXPECT_EQ(backend.set_marks, std::make_pair(true, true));
    }
    if (std::ranges::find(backend.calls, "restore_clipboard") != backend.calls.end()) {
      EXPECT_EQ(backend.restored, kUserClipboard);
      // The user's content goes back with both marks set, just as the dictated text was put there.
      EXPECT_EQ(backend.restore_marks, std::make_pair(true, true));
    }
  }
}

TEST(PasteWithClipboard, EmptyTextAndMissingTargetTouchNothing) {
  FakePasteBackend backend;
  backend.foreground = {kTarget};
  // Empty text is turned down before the backend is asked anything, hence the empty call list.
  EXPECT_EQ(paste_with_clipboard(backend, kTarget, ""), PasteCode::EmptyText);
  EXPECT_TRUE(backend.calls.empty());
  // Without a target the foreground is still queried once, but the clipboard isn't read.
  EXPECT_EQ(paste_with_clipboard(backend, std::nullopt, "x"), PasteCode::TargetNotInFront);
  EXPECT_EQ(backend.calls, Calls{"foreground_window"});
}

// Giving the clipboard back can fail in two ways, on restoring or on emptying. Either failure goes
// to the log only: the caller still gets Pasted or ModifiersHeld.
TEST(PasteWithClipboard, FailedRestoreIsLoggedAndKeepsTheResult) {
  const testing::LogCapture log;
  FakePasteBackend backend;
  backend.foreground = {kTarget};
  backend.saved = kUserClipboard;
  backend.restore_result = std::unexpected("形式 13 を置けません");
  EXPECT_EQ(paste_with_clipboard(backend, kTarget, "x"), PasteCode::Pasted);
  EXPECT_EQ(log.lines(), Calls{"クリップボードを復元できません: 形式 13 を置けません"});

  FakePasteBackend empty_before;
  empty_before.foreground = {kTarget};
  empty_before.saved = std::vector<ClipboardEntry>{};
  empty_before.empty_result = std::unexpected("クリップボードを空にできません");
  empty_before.modifier_down = true;
  EXPECT_EQ(paste_with_clipboard(empty_before, kTarget, "x"), PasteCode::ModifiersHeld);
  // `log` has been open since the first paste, so this looks for one line instead of comparing the
  // whole list.
  EXPECT_TRUE(log.contains("クリップボードを復元できません: クリップボードを空にできません"));
}

// A fault thrown by the backend once the dictated text is on the clipboard
// still gives the user's clipboard back before it leaves the sequence.
TEST(PasteWithClipboard, AFaultAfterTheTextWasSetStillRestoresTheClipboard) {
  // Each of these calls comes after the save. set_clipboard_text is among them because a set that
  // throws may already have changed the clipboard.
  for (const char* faulting : {"set_clipboard_text", "wait_modifiers_released", "send_ctrl_v", "settle_after_paste"}) {
    SCOPED_TRACE(faulting);
    FakePasteBackend backend;
    backend.foreground = {kTarget};
    backend.saved = kUserClipboard;
    backend.throwing_call = faulting;
    EXPECT_THROW((void)paste_with_clipboard(backend, kTarget, "こんにちは"), std::runtime_error);
    ASSERT_FALSE(backend.calls.empty());
    EXPECT_EQ(backend.calls.back(), "restore_clipboard");
    // Exactly one restore: the cleanup on the way out must not repeat one already made.
    EXPECT_EQ(std::ranges::count(backend.calls, "restore_clipboard"), 1);
    EXPECT_EQ(backend.restored, kUserClipboard);
  }
}

// An exit waits for a paste in progress to give the user's clipboard back
// before the clipboard's content goes to a clipboard manager.
TEST(PasteWithClipboard, AnExitWaitsUntilTheClipboardIsGivenBack) {
  // With no paste running the wait succeeds at once, even with a zero timeout.
  EXPECT_TRUE(wait_until_clipboard_given_back(std::chrono::milliseconds(0)));
  FakePasteBackend backend;
  backend.foreground = {kTarget};
  backend.saved = kUserClipboard;
  // `holding` tells the test that the paste is in the middle of its sequence, and `release` lets
  // it go on. A promise can be set, and its future taken, only once, so the hook must not run
  // twice.
  std::promise<void> holding;
  std::promise<void> release;
  backend.during_wait = [&] {
    holding.set_value();
    release.get_future().wait();
  };
  std::thread paste([&] { EXPECT_EQ(paste_with_clipboard(backend, kTarget, "こんにちは"), PasteCode::Pasted); });
  // Without this the next check could run before the paste has started and find nothing to wait
  // for.
  holding.get_future().wait();
  EXPECT_FALSE(wait_until_clipboard_given_back(std::chrono::milliseconds(50)));
  // Releases the paste from another thread while the wait below blocks this one. It is declared
  // after `release`, so it is joined before that promise is destroyed.
  std::jthread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    release.set_value();
  });
  // Ten seconds is only the upper limit; the wait should end soon after the release at about 50
  // ms.
  EXPECT_TRUE(wait_until_clipboard_given_back(std::chrono::seconds(10)));
  EXPECT_EQ(backend.restored, kUserClipboard);  // given back before the wait ended
  // Joined before `calls` is read, since the paste thread may still be finishing.
  paste.join();
  EXPECT_EQ(backend.calls.back(), "restore_clipboard");
}

TEST(PasteError, DisplayTexts) {
  EXPECT_EQ(display_text(PasteError{PasteError::Kind::Clipboard, "x"}), "クリップボードを操作できません: x");
  EXPECT_EQ(display_text(PasteError{PasteError::Kind::Send, "4 件中 0 件しか送れませんでした"}),
            "Ctrl+V を送れません: 4 件中 0 件しか送れませんでした");
  EXPECT_EQ(display_text(PasteError{PasteError::Kind::Abnormal, ""}), "貼り付けの処理が異常終了しました");
}

TEST(RepasteWithClipboard, EmptyTextAndGoneWindow) {
  FakePasteBackend backend;
  backend.window_exists = false;
  EXPECT_EQ(repaste_with_clipboard(backend, kTarget, ""), PasteCode::EmptyText);
  EXPECT_TRUE(backend.calls.empty()) << "empty text wins even over a gone window";
  // A gone window ends the re-paste right after is_window, with no activation and no clipboard
  // access.
  EXPECT_EQ(repaste_with_clipboard(backend, kTarget, "x"), PasteCode::WindowGone);
  EXPECT_EQ(backend.calls, Calls{"is_window"});
}

// The window comes forward on check `forward_on` (1-based), or never (0).
TEST(RepasteWithClipboard, WaitsUpToTenTimesForTheWindow) {
  struct Case {
    int forward_on;
    PasteResult want;
    int want_settles;
    int want_checks_before_paste;
  };
  // Each missed check costs one settle, up to ten. Forward on check 6 means 5 settles and 6
  // checks. On check 11 it is 10 settles, and that last check still counts. Never coming forward
  // also gives 10 and 11, but ends in WindowGone.
  const Case cases[] = {{1, PasteCode::Pasted, 0, 1}, {6, PasteCode::Pasted, 5, 6}, {11, PasteCode::Pasted, 10, 11},
                        {0, PasteCode::WindowGone, 10, 11}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.forward_on);
    FakePasteBackend backend;
    backend.saved = kUserClipboard;
    // For 0 the bound is 12, which gives 11 kOther answers, one for each check; for 6 it is five
    // kOther and then kTarget.
    for (int i = 1; i < (c.forward_on == 0 ? 12 : c.forward_on); ++i) backend.foreground.push_back(kOther);
    if (c.forward_on != 0) backend.foreground.push_back(kTarget);
    EXPECT_EQ(repaste_with_clipboard(backend, kTarget, "x"), c.want);
    ASSERT_GE(backend.calls.size(), 2u);
    EXPECT_EQ(backend.calls[1], "activate_window");
    EXPECT_EQ(std::ranges::count(backend.calls, "settle_after_activate"), c.want_settles);
    // The first save marks where the clipboard work begins. If there is none, the count below runs
    // over all calls.
    const auto first_save = std::ranges::find(backend.calls, "save_clipboard");
    EXPECT_EQ(first_save != backend.calls.end(), c.want == PasteResult{PasteCode::Pasted});
    // For forward_on 6 that is 6 + 1 = 7 checks before the save, for 0 it is 11. The check after
    // the modifier wait follows the save and isn't counted.
    EXPECT_EQ(std::count(backend.calls.begin(), first_save, "foreground_window"),
              c.want_checks_before_paste + (first_save != backend.calls.end() ? 1 : 0))
        << "the paste checks the foreground once more itself";
  }
}

}  // namespace
}  // namespace parlowen::paste
