// Dictation with the program itself on the desktop. The program (beside the
// stand-in speech models, which write "Kit" for any speech) starts with a
// fresh data folder; a GTK entry is the window in front; the user presses
// Ctrl+Shift+Space with XTest and speaks through the virtual microphone. The test checks what the user sees: the pill (mapped
// or not, from the X server; its text, through the accessibility bus), the
// field, the clipboard and the history.
#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

// After gtest: Xlib's macros (None, Bool, Status) would break its headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "desktop/program_desktop.h"
#include "desktop/test_display.h"
#include "paste_desktop/paste_target_process.h"
#include "platform/linux/atspi_bus.h"
#include "support/test_dir.h"

extern char** environ;

namespace parlowen::platform_linux {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using parlowen::testing::eventually;
using parlowen::testing::kMainTitle;
using parlowen::testing::kPillTitle;
using parlowen::testing::PasteTargetProcess;
using parlowen::testing::PillView;
using parlowen::testing::Program;
using parlowen::testing::query;
using parlowen::testing::read_pill;
using parlowen::testing::TestDisplay;
using parlowen::testing::TopWindows;
using parlowen::testing::TrayPanel;

class DictationDesktop : public testing::DesktopTest {
 protected:
  static void SetUpTestSuite() {
    if (std::getenv("PARLOWEN_DESKTOP_SESSION") == nullptr) return;
    home_ = new testing::TempDir();
    speech_ = home_->path() / "speech.wav";
    const std::string say = "espeak-ng -v en -w '" + speech_.string() + "' 'hello, this is a voice typing test'";
    ASSERT_EQ(std::system(say.c_str()), 0);
    panel_ = new TrayPanel();
    program_ = new Program(PARLOWEN_PROGRAM, home_->path());
    program_->start();
  }
  static void TearDownTestSuite() {
    delete program_;
    program_ = nullptr;
    delete panel_;
    panel_ = nullptr;
    delete home_;
    home_ = nullptr;
  }

  void SetUp() override {
    DesktopTest::SetUp();
    if (IsSkipped()) return;
    auto bus = AtspiBus::connect();
    ASSERT_TRUE(bus.has_value()) << "no accessibility bus";
    bus_.emplace(std::move(*bus));
    ASSERT_TRUE(program_->running()) << program_->log();
    ASSERT_TRUE(main_window_shown()) << program_->log();
  }

  // A start shows the main window; it must be up (painted, so no longer held
  // transparent) before a target opens, or it would take the focus from the
  // target.
  bool main_window_shown() {
    return eventually([&] { return screen_.window(kMainTitle, program_->pid()).viewable; }, 60s);
  }

  void TearDown() override {
    if (HasFailure() && program_ != nullptr) std::cerr << "--- the program's log:\n" << program_->log();
  }

  void hotkey() { testing::press_hotkey(keys_); }

  void type(std::initializer_list<const char*> keysyms) {
    for (const char* k : keysyms) {
      keys_.press(k);
      keys_.release(k);
    }
    keys_.sync();
  }

  // What the pill shows, without its page's title (the name of the page's
  // document, which the pill does not show).
  PillView pill() {
    PillView view = read_pill(*bus_, program_->pid());
    constexpr std::string_view kPageTitle = "パルロウェン|";
    if (view.text.starts_with(kPageTitle)) view.text.erase(0, kPageTitle.size());
    return view;
  }

  // Presses the shown pill button named `name` as a screen reader would.
  bool press_pill_button(const std::string& name) {
    const auto button = testing::find_control(*bus_, program_->pid(), kPillTitle, ATSPI_ROLE_PUSH_BUTTON, name);
    return button && testing::do_action(*button);
  }
  TopWindows::Shown pill_window() { return screen_.window(kPillTitle, program_->pid()); }

  // Waits until the program is ready, presses the hotkey once and waits for
  // the pill to show the running recording.
  void start_recording() {
    if (!testing::start_recording_with_hotkey(keys_, screen_, *bus_, program_->pid()))
      FAIL() << "no recording shown; the pill is " << (pill_window().viewable ? "mapped" : "not mapped")
             << " and reads: " << pill().text;
  }

  static void speak() { testing::play_into_microphone(speech_); }

  // Records the speech and stops.
  void dictate() {
    start_recording();
    speak();
    hotkey();
  }

  std::vector<std::vector<std::string>> history() {
    return query(program_->data() / "history.sqlite3", "SELECT outcome, formatted_transcript FROM history ORDER BY id");
  }

  PasteTargetProcess open_target(const char* mode, const std::vector<std::string>& clipboard = {}) {
    return PasteTargetProcess(PASTE_TARGET_PROGRAM, mode, home_->path() / ("target-" + std::to_string(++targets_)),
                              clipboard);
  }

  static inline testing::TempDir* home_ = nullptr;
  static inline Program* program_ = nullptr;
  static inline TrayPanel* panel_ = nullptr;
  static inline std::filesystem::path speech_;
  static inline int targets_ = 0;
  std::optional<AtspiBus> bus_;
  TestDisplay keys_;
  TopWindows screen_;
};

TEST_F(DictationDesktop, TogglePastesIntoTheWindowInFrontAndGivesTheClipboardBack) {
  std::string image(200'000, '\0');
  std::mt19937 random(7);
  for (char& c : image) c = static_cast<char>(random());
  testing::write_test_file(home_->path() / "clip.txt", "前にコピーした文");
  testing::write_test_file(home_->path() / "clip.png", image);
  PasteTargetProcess target = open_target(
      "entry", {"UTF8_STRING=" + (home_->path() / "clip.txt").string(), "image/png=" + (home_->path() / "clip.png").string()});
  ASSERT_NE(target.window(), 0u);
  const std::size_t rows_before = history().size();

  start_recording();
  const TopWindows::Shown shown = pill_window();
  EXPECT_TRUE(shown.viewable);
  EXPECT_NEAR(shown.x + shown.width / 2, screen_.width() / 2, 2);
  EXPECT_GT(shown.y, screen_.height() / 2);
  EXPECT_LE(shown.y + shown.height, screen_.height());
  EXPECT_EQ(screen_.active_window(), target.window()) << "the pill took the focus";
  EXPECT_THAT(pill().text, MatchesRegex("[0-9]+:[0-9][0-9] / 5:00\\|停止\\|"));

  speak();
  hotkey();
  // Processing: the pill says so until the text is in.
  EXPECT_TRUE(eventually(
      [&] { return pill_window().viewable && pill().text == "文字にしています…|" && target.text().empty(); }, 5s));
  EXPECT_TRUE(eventually([&] { return target.text() == "Kit"; }, 20s)) << target.text();
  EXPECT_TRUE(eventually([&] { return testing::read_clipboard_with_xclip("UTF8_STRING") == "前にコピーした文"; }, 10s));
  EXPECT_EQ(testing::read_clipboard_with_xclip("image/png"), image);
  EXPECT_TRUE(eventually([&] { return history().size() == rows_before + 1 && history().back()[0] == "pasted"; }, 10s));
  EXPECT_TRUE(eventually([&] { return !pill_window().viewable; }, 10s));
  EXPECT_EQ(screen_.active_window(), target.window());
}

// This build has no update feed: it checks nothing, so the home screen shows
// no update line, least of all a failed check.
TEST_F(DictationDesktop, ABuildWithoutAFeedShowsNoUpdateStatus) {
  ASSERT_TRUE(testing::wait_until_ready(*bus_, program_->pid())) << program_->log();
  const std::string home = testing::window_text(*bus_, program_->pid(), kMainTitle, true);
  EXPECT_THAT(home, Not(HasSubstr("更新を確認できませんでした")));
  EXPECT_THAT(home, Not(HasSubstr("更新を確認しています")));
  EXPECT_THAT(home, Not(HasSubstr("最新の版です")));
}

TEST_F(DictationDesktop, EscDiscardsTheRecording) {
  PasteTargetProcess target = open_target("entry");
  ASSERT_NE(target.window(), 0u);
  const std::size_t rows_before = history().size();
  start_recording();
  speak();
  type({"Escape"});
  EXPECT_TRUE(eventually([&] { return !pill_window().viewable; }, 10s));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(history().size(), rows_before);
  EXPECT_EQ(target.text(), "");
}

TEST_F(DictationDesktop, ASilentRecordingShowsTheNoSpeechNotice) {
  PasteTargetProcess target = open_target("entry");
  ASSERT_NE(target.window(), 0u);
  start_recording();
  std::this_thread::sleep_for(1500ms);
  hotkey();
  ASSERT_TRUE(eventually([&] { return pill().text == "声が聞き取れませんでした|マイクに近づいて話してください|"; }, 10s))
      << pill().text;
  // The notice stays 3 s from when it was shown, which is a little before the
  // test read it.
  const auto seen = std::chrono::steady_clock::now();
  std::this_thread::sleep_until(seen + 1s);
  EXPECT_TRUE(pill_window().viewable) << "the notice went within 1 s";
  EXPECT_TRUE(eventually([&] { return !pill_window().viewable; }, 10s));
  EXPECT_LT(std::chrono::steady_clock::now() - seen, 5s) << "the notice stayed well past 3 s";
  EXPECT_EQ(history().back()[0], "no-speech");
  EXPECT_EQ(target.text(), "");
}

// The user holds Shift after the stop, so the paste waits for the modifiers
// to be released; the target goes away while it waits.
TEST_F(DictationDesktop, ATargetClosedBeforeThePasteHoldsTheTextBack) {
  PasteTargetProcess target = open_target("entry");
  ASSERT_NE(target.window(), 0u);
  const std::size_t rows_before = history().size();
  const auto saves = [&] {
    const std::string log = program_->log();
    std::size_t count = 0;
    for (auto at = log.find("クリップボードを退避"); at != std::string::npos; at = log.find("クリップボードを退避", at + 1))
      ++count;
    return count;
  };
  const std::size_t saves_before = saves();
  start_recording();
  speak();
  hotkey();
  keys_.press("Shift_L");
  keys_.sync();
  // The clipboard is saved before the wait for the modifiers.
  const bool saved = eventually([&] { return saves() > saves_before; }, 20s);
  target.stop(SIGKILL);
  keys_.release("Shift_L");
  keys_.sync();
  ASSERT_TRUE(saved) << "the paste did not start";
  EXPECT_TRUE(eventually([&] { return history().size() == rows_before + 1 && history().back()[0] == "held-target-changed"; },
                         20s))
      << (history().empty() ? std::string("no history") : history().back()[0]);
  EXPECT_THAT(pill().text, HasSubstr("入力先が変わったので貼りませんでした"));
}

// The target goes away around the paste, at times from the second press to
// after Ctrl+V, closing its window or killed outright: the job still ends
// soon, with the text pasted or held back, and the user's clipboard, copied
// in another program, is theirs again.
TEST_F(DictationDesktop, ATargetClosedDuringThePasteEndsTheJobAndGivesTheClipboardBack) {
  testing::write_test_file(home_->path() / "copied.txt", "ほかの窓でコピーした文");
  PasteTargetProcess source = open_target("entry", {"UTF8_STRING=" + (home_->path() / "copied.txt").string()});
  ASSERT_NE(source.window(), 0u);
  constexpr std::chrono::milliseconds kAfterPress[] = {0ms, 300ms, 450ms, 500ms, 550ms, 600ms, 650ms, 800ms};
  for (std::size_t run = 0; run < std::size(kAfterPress); ++run) {
    const int signal = run % 2 == 0 ? SIGTERM : SIGKILL;
    SCOPED_TRACE(std::string(signal == SIGTERM ? "closed " : "killed ") + std::to_string(kAfterPress[run].count()) +
                 " ms after the press");
    PasteTargetProcess target = open_target("entry");
    ASSERT_NE(target.window(), 0u);
    const std::size_t rows_before = history().size();
    dictate();
    std::this_thread::sleep_for(kAfterPress[run]);
    target.stop(signal);
    const auto ended = [&] {
      const auto rows = history();
      return rows.size() == rows_before + 1 && rows.back()[0] != "saved";
    };
    ASSERT_TRUE(eventually(ended, 10s)) << "the paste job did not end";
    EXPECT_THAT(history().back()[0], ::testing::AnyOf("pasted", "held-target-changed", "held-paste-failed"));
    EXPECT_TRUE(eventually(
        [&] { return testing::read_clipboard_with_xclip("UTF8_STRING") == "ほかの窓でコピーした文"; }, 10s))
        << testing::read_clipboard_with_xclip("UTF8_STRING").value_or("(nothing)");
    EXPECT_TRUE(eventually([&] { return !pill_window().viewable; }, 10s));
  }
}

// The tray pastes the latest result again into the window it went to, even
// when the user has since brought another window to the front. The entry is
// offered once the paste job has ended; one click pastes.
TEST_F(DictationDesktop, TheTrayRepastesTheLatestResultIntoItsWindow) {
  PasteTargetProcess target = open_target("entry");
  ASSERT_NE(target.window(), 0u);
  dictate();
  ASSERT_TRUE(eventually([&] { return target.text() == "Kit"; }, 20s)) << target.text();
  PasteTargetProcess other = open_target("entry");
  ASSERT_NE(other.window(), 0u);
  ASSERT_TRUE(eventually([&] { return screen_.active_window() == other.window(); }, 10s));
  constexpr const char* kRepaste = "直前の結果を元の場所に貼り付け";
  ASSERT_TRUE(eventually([&] { return panel_->enabled(kRepaste); }, 20s)) << "the re-paste was never offered";
  ASSERT_TRUE(panel_->click(kRepaste));
  EXPECT_TRUE(eventually([&] { return target.text() == "KitKit"; }, 10s)) << target.text();
  EXPECT_EQ(other.text(), "");
  EXPECT_EQ(history().back()[0], "pasted");
}

// How many corrections CorrectionsInThePastedField makes per target:
// PARLOWEN_CORRECTION_RUNS, at least 3 (the first is left unanswered, the
// last registered, the others declined).
int correction_runs() {
  const char* runs = std::getenv("PARLOWEN_CORRECTION_RUNS");
  return std::max(3, runs != nullptr ? std::atoi(runs) : 0);
}

// The user corrects the pasted word in the field (a GTK entry, a WebKit text
// area): the pill offers the pair for the dictionary without taking the
// focus, in every run. Left alone, the prompt goes after its time and the
// pair is kept as missed; declined, it goes at once; answered with the pill's
// register button, the pair lands in the dictionary.
class CorrectionsInThePastedField : public DictationDesktop, public ::testing::WithParamInterface<const char*> {};

TEST_P(CorrectionsInThePastedField, AreOfferedForTheDictionaryInEveryRun) {
  const auto stored = [&](const std::string& sql) {
    return eventually([&] { return !query(program_->data() / "history.sqlite3", sql).empty(); }, 10s);
  };
  // A new after-word each run: a declined pair is not offered again. Runs 1 to
  // 12 type one letter, later runs two.
  constexpr const char* kLetters[] = {"d", "n", "p", "s", "b", "g", "m", "f", "r", "l", "v", "w"};
  constexpr int kWords = std::size(kLetters) * (1 + std::size(kLetters));
  const int runs = std::min(correction_runs(), kWords);
  int found = 0;
  std::string misses;
  for (int run = 0; run < runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1) + " of " + std::to_string(runs));
    std::vector<const char*> typed = {kLetters[run % std::size(kLetters)]};
    if (run >= static_cast<int>(std::size(kLetters))) typed.push_back(kLetters[run / std::size(kLetters) - 1]);
    std::string after = "Ki";
    for (const char* letter : typed) after += letter;
    PasteTargetProcess target = open_target(GetParam());
    ASSERT_NE(target.window(), 0u);
    dictate();
    ASSERT_TRUE(eventually([&] { return target.text() == "Kit"; }, 20s)) << target.text();
    std::this_thread::sleep_for(2s);  // the user reads what was pasted
    type({"End", "BackSpace"});
    for (const char* letter : typed) type({letter});
    ASSERT_TRUE(eventually([&] { return target.text() == after; }, 5s)) << target.text();
    const std::string prompt = "辞書に登録しますか？|Kit → " + after + "|登録|いいえ|";
    if (!eventually([&] { return pill_window().viewable && pill().text == prompt; }, 30s)) {
      misses += " " + std::to_string(run + 1);
      ADD_FAILURE() << "no prompt; the pill shows: " << pill().text;
      continue;
    }
    ++found;
    EXPECT_EQ(screen_.active_window(), target.window()) << "the prompt took the focus";
    if (run == 0) {
      // Left alone, the prompt stays 10 s from when it was shown (a little
      // before the test read it), then becomes a missed pair.
      const std::string missed =
          "SELECT 1 FROM missed_edit_prompts WHERE before_text = 'Kit' AND after_text = '" + after + "'";
      const auto seen = std::chrono::steady_clock::now();
      std::this_thread::sleep_until(seen + 7s);
      EXPECT_EQ(pill().text, prompt) << "the prompt went before 10 s";
      EXPECT_TRUE(query(program_->data() / "history.sqlite3", missed).empty());
      EXPECT_TRUE(eventually([&] { return !pill_window().viewable; }, 30s));
      EXPECT_LT(std::chrono::steady_clock::now() - seen, 14s) << "the prompt stayed well past 10 s";
      EXPECT_TRUE(stored(missed));
    } else if (run == runs - 1) {
      EXPECT_TRUE(press_pill_button("登録"));
      EXPECT_TRUE(eventually([&] { return pill().text == "辞書に登録しました|Kit → " + after + "|"; }, 10s))
          << pill().text;
      EXPECT_TRUE(stored("SELECT 1 FROM dictionary WHERE canonical_form = '" + after + "' AND variants LIKE '%\"Kit\"%'"));
      EXPECT_TRUE(eventually([&] { return !pill_window().viewable; }, 30s));
    } else {
      EXPECT_TRUE(press_pill_button("いいえ"));
      EXPECT_TRUE(eventually([&] { return !pill_window().viewable; }, 10s));
    }
  }
  std::cerr << GetParam() << ": the correction was offered in " << found << " of " << runs << " runs"
            << (misses.empty() ? "" : "; missed in run" + misses) << "\n";
  EXPECT_EQ(found, runs);
}

INSTANTIATE_TEST_SUITE_P(Targets, CorrectionsInThePastedField, ::testing::Values("entry", "webkit"),
                         [](const auto& info) { return std::string(info.param) == "entry" ? "GtkEntry" : "WebKitTextArea"; });

// Hold mode: the recording runs while the hotkey is held. Then toggle mode
// with auto stop: the recording ends by itself after the speech.
TEST_F(DictationDesktop, HoldModeAndAutoStopAfterSilence) {
  const auto restart_with = [&](const char* mode, bool auto_stop) {
    program_->stop();
    const auto path = program_->data() / "settings.json";
    auto settings = nlohmann::json::parse(testing::read_whole_file(path));
    settings["hotkey_mode"] = mode;
    settings["auto_stop_enabled"] = auto_stop;
    settings["auto_stop_silence_ms"] = 1000;
    testing::write_test_file(path, settings.dump());
    program_->start();
    ASSERT_TRUE(main_window_shown()) << program_->log();
  };

  restart_with("hold", false);
  {
    PasteTargetProcess target = open_target("entry");
    ASSERT_NE(target.window(), 0u);
    const std::size_t rows_before = history().size();
    ASSERT_TRUE(testing::wait_until_ready(*bus_, program_->pid())) << program_->log();
    keys_.press("Control_L");
    keys_.press("Shift_L");
    keys_.press("space");
    keys_.sync();
    const bool recording =
        eventually([&] { return testing::pill_shows_recording(screen_, *bus_, program_->pid()); }, 20s);
    if (recording) speak();
    keys_.release("space");
    keys_.release("Shift_L");
    keys_.release("Control_L");
    keys_.sync();
    ASSERT_TRUE(recording) << "holding the hotkey started no recording; the pill shows: " << pill().text;
    EXPECT_TRUE(eventually([&] { return target.text() == "Kit"; }, 20s)) << target.text();
    EXPECT_TRUE(eventually([&] { return history().size() == rows_before + 1 && history().back()[0] == "pasted"; }, 10s));
  }

  restart_with("toggle", true);
  {
    PasteTargetProcess target = open_target("entry");
    ASSERT_NE(target.window(), 0u);
    start_recording();
    speak();  // then silence: no second press
    EXPECT_TRUE(eventually([&] { return target.text() == "Kit"; }, 20s)) << target.text();
    EXPECT_TRUE(eventually([&] { return !pill_window().viewable; }, 10s));
  }
}

}  // namespace
}  // namespace parlowen::platform_linux
