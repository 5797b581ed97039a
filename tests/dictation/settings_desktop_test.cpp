// Every setting that changes what the program does, on the program itself:
// each case starts the program in a fresh data folder, switches one setting
// as a user does (a control of the settings page pressed over the
// accessibility bus, or an entry of the tray's menu), and then checks the
// effect the way the user meets it: the text in the window in front, the
// pill, the sound on the speakers, the microphone the program records, the
// login entry, the saved correction pairs and the page itself.
//
// The program records from the virtual microphone and recognises with
// stand-in models that write a fixed text for any speech: "Kit", or, for the
// formatting cases, a sentence that rule formatting changes.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/program_desktop.h"
#include "desktop/test_display.h"
#include "paste_desktop/paste_target_process.h"
#include "platform/linux/atspi_bus.h"
#include "support/test_dir.h"

extern char** environ;

namespace parlowen::testing {
namespace {

using namespace std::chrono_literals;
using platform_linux::Accessible;
using platform_linux::AtspiBus;

// What the stand-in recognisers write for any speech.
enum class Speech {
  Kit,     // "Kit", which rule formatting leaves as it is
  Filler,  // kFillerSpeech, whose leading hesitation rule formatting removes
};
constexpr const char* kFillerSpeech = "えーと、今日は晴れです";
constexpr const char* kFillerFormatted = "今日は晴れです";

// The standard output of a shell command.
std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// Runs `sql` on the program's database as another program would.
bool execute(const std::filesystem::path& database, const std::string& sql) {
  sqlite3* db = nullptr;
  bool done = sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
  if (done) {
    sqlite3_busy_timeout(db, 5000);
    done = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  sqlite3_close(db);
  return done;
}

class SettingsDesktop;

// One setting: how the user switches it and what they see afterwards.
struct SettingCase {
  const char* name;
  Speech speech = Speech::Kit;
  // Before the program starts (optional).
  std::function<void(SettingsDesktop&)> before_start = nullptr;
  // With the program ready, before the switch (optional): sets up what the
  // effect needs, and may show the behaviour of the default first.
  std::function<void(SettingsDesktop&)> before_switch = nullptr;
  std::function<void(SettingsDesktop&)> switch_it;
  std::function<void(SettingsDesktop&)> effect;
};

// Cases are named by their setting alone in the test list.
void PrintTo(const SettingCase& c, std::ostream* out) { *out << c.name; }

class SettingsDesktop : public DesktopTest, public ::testing::WithParamInterface<SettingCase> {
 public:
  static void SetUpTestSuite() {
    if (std::getenv("PARLOWEN_DESKTOP_SESSION") != nullptr) panel_ = new TrayPanel();
  }
  static void TearDownTestSuite() {
    delete panel_;
    panel_ = nullptr;
  }

  void SetUp() override {
    DesktopTest::SetUp();
    if (IsSkipped()) return;
    auto bus = AtspiBus::connect();
    ASSERT_TRUE(bus.has_value()) << "no accessibility bus";
    bus_.emplace(std::move(*bus));
    const std::string say = "espeak-ng -v en -w '" + speech_.string() + "' 'hello, this is a voice typing test'";
    ASSERT_EQ(std::system(say.c_str()), 0);
    if (GetParam().before_start) GetParam().before_start(*this);
    if (HasFatalFailure()) return;
    program_.emplace(program_path(GetParam().speech), home_.path());
    program_->start();
    // The main window is up (and holds the focus) and the engine is ready.
    ASSERT_TRUE(eventually([&] { return screen_.window(kMainTitle, program_->pid()).viewable; }, 60s))
        << program_->log();
    ASSERT_TRUE(page_shows("待機中", 90s)) << "the program never became ready: " << page();
  }

  void TearDown() override {
    if (HasFailure() && program_) std::cerr << "--- the program's log:\n" << program_->log();
    stop_watching_target();
    target_.reset();
    program_.reset();
    for (auto module = modules_.rbegin(); module != modules_.rend(); ++module)
      (void)std::system(("pactl unload-module " + *module + " >/dev/null 2>&1").c_str());
  }

  // ---- the page ----

  std::string page() { return window_text(*bus_, program_->pid(), kMainTitle, true); }
  bool page_shows(const std::string& text, std::chrono::milliseconds limit = 20s) {
    return eventually([&] { return page().find(text) != std::string::npos; }, limit);
  }
  std::optional<Accessible> control(AtspiRole role, const std::string& name) {
    return wait_for_control(*bus_, program_->pid(), kMainTitle, role, name);
  }
  bool checked(const Accessible& a) { return bus_->has_state(a, ATSPI_STATE_CHECKED); }

  void show_tab(const std::string& tab) {
    const auto button = control(ATSPI_ROLE_PUSH_BUTTON, tab);
    ASSERT_TRUE(button && do_action(*button)) << "no tab " << tab;
  }

  // The page's switch `label` on the settings tab shows `on` (within `limit`).
  bool switch_shows(const std::string& label, bool on, std::chrono::milliseconds limit = 20s) {
    const auto box = control(ATSPI_ROLE_CHECK_BOX, label);
    return box && eventually([&] { return checked(*box) == on; }, limit);
  }

  // Turns the settings page's switch `label` to `on` with one press, once the
  // page shows the stored value, and waits for the store to save it as `key`.
  void set_switch(const std::string& label, const char* key, bool on) {
    show_tab("設定");
    const auto box = control(ATSPI_ROLE_CHECK_BOX, label);
    ASSERT_TRUE(box) << "no switch " << label << ":\n" << page();
    const bool stored = settings().value(key, !on);
    ASSERT_TRUE(eventually([&] { return checked(*box) == stored; }, 20s)) << label << " does not show the stored value";
    ASSERT_NE(stored, on) << key << " is already " << on;
    ASSERT_TRUE(do_action(*box));
    ASSERT_TRUE(eventually([&] { return settings().value(key, !on) == on; }, 10s))
        << key << " was not saved: " << settings().dump();
  }

  // Chooses the radio button `label` on the settings page, and waits for the
  // store to save `value` as `key`.
  void choose(const std::string& label, const char* key, const nlohmann::json& value) {
    show_tab("設定");
    const auto radio = control(ATSPI_ROLE_RADIO_BUTTON, label);
    ASSERT_TRUE(radio && do_action(*radio)) << "no choice " << label << ":\n" << page();
    ASSERT_TRUE(eventually([&] { return settings().value(key, nlohmann::json()) == value; }, 10s))
        << key << " was not saved: " << settings().dump();
  }

  // Moves the settings page's drop-down list named `list` (its label and the
  // entry shown) to its last entry with the keyboard, as a user does, and
  // waits for the store to save `value` as `key`.
  void choose_last_in_list(const std::string& list, const char* key, const nlohmann::json& value) {
    show_tab("設定");
    const auto found = control(ATSPI_ROLE_COMBO_BOX, list);
    ASSERT_TRUE(found) << "no list " << list << ":\n" << page();
    ASSERT_TRUE(eventually([&] { return grab_focus(*found) && bus_->has_state(*found, ATSPI_STATE_FOCUSED); }, 10s))
        << list << " takes no focus";
    keys_.press("End");
    keys_.release("End");
    keys_.sync();
    ASSERT_TRUE(eventually([&] { return settings().value(key, nlohmann::json()) == value; }, 10s))
        << key << " was not saved: " << settings().dump();
  }

  nlohmann::json settings() {
    auto json = nlohmann::json::parse(read_whole_file(program_->data() / "settings.json"), nullptr, false);
    return json.is_object() ? json : nlohmann::json::object();
  }

  // ---- dictation ----

  // A new window in front with a text field (the previous one closes).
  void open_target() {
    target_.reset();
    target_folder_ = home_.path() / ("target-" + std::to_string(++targets_));
    target_.emplace(PASTE_TARGET_PROGRAM, "entry", target_folder_, std::vector<std::string>{});
    ASSERT_NE(target_->window(), 0u) << "no target window";
  }
  // What the field in front holds.
  std::string field() const { return target_ ? target_->text() : ""; }
  bool field_shows(const std::string& text, std::chrono::milliseconds limit = 20s) const {
    return eventually([&] { return field() == text; }, limit);
  }

  // What the pill shows, without its page's title.
  std::string pill() {
    std::string text = read_pill(*bus_, program_->pid()).text;
    constexpr std::string_view kPageTitle = "パルロウェン|";
    if (text.starts_with(kPageTitle)) text.erase(0, kPageTitle.size());
    return text;
  }
  bool recording_shown() {
    return screen_.window(kPillTitle, program_->pid()).viewable && pill().find("停止") != std::string::npos;
  }
  bool pill_gone() { return !screen_.window(kPillTitle, program_->pid()).viewable; }

  void press_hotkey() { testing::press_hotkey(keys_); }
  // One press of the hotkey (the program is ready) starts a recording.
  void start_recording() {
    press_hotkey();
    ASSERT_TRUE(eventually([&] { return recording_shown(); }, 10s)) << "no recording; the pill shows: " << pill();
  }
  void speak() { play_into_microphone(speech_); }
  // Records the speech into the window in front and stops; the text lands
  // in its field.
  void dictate_into_target(const std::string& expected) {
    start_recording();
    if (HasFatalFailure()) return;
    speak();
    press_hotkey();
    EXPECT_TRUE(field_shows(expected)) << "the field holds: " << field();
  }
  // The same into a new window.
  void dictate(const std::string& expected) {
    open_target();
    if (!HasFatalFailure()) dictate_into_target(expected);
  }
  // Ends a recording started to observe its start.
  void discard_recording() {
    keys_.press("Escape");
    keys_.release("Escape");
    keys_.sync();
    EXPECT_TRUE(eventually([&] { return pill_gone(); }, 10s));
  }

  // The user dictates "Kit" into the window in front and corrects it in the
  // field to "Kid".
  void dictate_and_correct() {
    dictate_into_target("Kit");
    if (HasFailure()) return;
    std::this_thread::sleep_for(2s);  // the user reads what was pasted
    for (const char* k : {"End", "BackSpace", "d"}) {
      keys_.press(k);
      keys_.release(k);
    }
    keys_.sync();
    ASSERT_TRUE(field_shows("Kid", 5s)) << field();
  }

  // Starts noting the calls other programs make to the window in front over
  // the accessibility bus, as a monitor of that bus sees them.
  void watch_target_calls() {
    pid_t pid = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string command_line = read_whole_file(entry.path() / "cmdline");
      if (command_line.find(target_folder_.string()) != std::string::npos) pid = std::atoi(entry.path().filename().c_str());
    }
    ASSERT_GT(pid, 0) << "no target process";
    std::optional<Accessible> app;
    ASSERT_TRUE(eventually([&] { return (app = bus_->application_of(static_cast<std::uint32_t>(pid))).has_value(); }, 10s));
    const std::string address = accessibility_bus_address();
    ASSERT_FALSE(address.empty());
    calls_ = home_.path() / ("calls-" + std::to_string(targets_) + ".txt");
    const std::string match = "type='method_call',destination='" + app->bus + "'";
    std::string program = "dbus-monitor";
    std::string address_flag = "--address";
    std::string address_copy = address;
    std::string match_copy = match;
    char* argv[] = {program.data(), address_flag.data(), address_copy.data(), match_copy.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, calls_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const bool spawned = posix_spawnp(&monitor_, program.c_str(), &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_TRUE(spawned) << "dbus-monitor did not start";
    ASSERT_TRUE(eventually([&] { return read_whole_file(calls_).find("NameAcquired") != std::string::npos; }, 10s))
        << "the monitor never joined the bus";
  }
  // The reads of a field's text the window in front has answered since
  // watch_target_calls.
  int target_text_reads() {
    stop_watching_target();
    const std::string calls = read_whole_file(calls_);
    int reads = 0;
    for (std::size_t at = 0; (at = calls.find("interface=org.a11y.atspi.Text;", at)) != std::string::npos; ++at) ++reads;
    return reads;
  }
  void stop_watching_target() {
    if (monitor_ <= 0) return;
    ::kill(monitor_, SIGTERM);
    ::waitpid(monitor_, nullptr, 0);
    monitor_ = -1;
  }

  std::vector<std::vector<std::string>> missed_pairs() {
    return query(program_->data() / "history.sqlite3", "SELECT before_text, after_text FROM missed_edit_prompts");
  }

  // The loudest sample on the speakers while `action` runs.
  int loudest_sound_during(const std::function<void()>& action) {
    const auto recorded = home_.path() / ("speakers-" + std::to_string(++recordings_) + ".raw");
    std::thread recorder([&] {
      const std::string command = "timeout 5 parec -d speaker.monitor --raw --format=s16le --rate=16000 --channels=1 > '" +
                                  recorded.string() + "'";
      (void)std::system(command.c_str());
    });
    std::this_thread::sleep_for(1s);
    action();
    recorder.join();
    const std::string bytes = read_whole_file(recorded);
    int loudest = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
      const auto sample = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[i]) |
                                                    (static_cast<unsigned char>(bytes[i + 1]) << 8));
      loudest = std::max(loudest, std::abs(static_cast<int>(sample)));
    }
    return loudest;
  }

  // The names of the sources that some program records from now.
  std::vector<std::string> recorded_sources() {
    std::vector<std::pair<std::string, std::string>> sources;  // index, name
    std::istringstream listed(output_of("pactl list short sources"));
    for (std::string line; std::getline(listed, line);) {
      std::istringstream fields(line);
      std::string index;
      std::string name;
      fields >> index >> name;
      sources.emplace_back(index, name);
    }
    std::vector<std::string> names;
    std::istringstream outputs(output_of("pactl list short source-outputs"));
    for (std::string line; std::getline(outputs, line);) {
      std::istringstream fields(line);
      std::string index;
      std::string source;
      fields >> index >> source;
      for (const auto& [i, name] : sources)
        if (i == source) names.push_back(name);
    }
    return names;
  }

  // Loads a PulseAudio module for this case; it is unloaded at the end.
  void load_module(const std::string& arguments) {
    std::string index = output_of("pactl load-module " + arguments);
    while (!index.empty() && (index.back() == '\n' || index.back() == ' ')) index.pop_back();
    ASSERT_FALSE(index.empty()) << "pactl load-module " << arguments;
    modules_.push_back(index);
  }

  [[nodiscard]] std::filesystem::path autostart_entry() const {
    return home_.path() / "config" / "autostart" / "parlowen.desktop";
  }

  TempDir home_;
  std::optional<Program> program_;
  std::optional<PasteTargetProcess> target_;
  std::optional<AtspiBus> bus_;
  TestDisplay keys_;
  TopWindows screen_;
  static inline TrayPanel* panel_ = nullptr;

 private:
  // The program beside the stand-in models that write `speech`.
  std::filesystem::path program_path(Speech speech) {
    if (speech == Speech::Kit) return PARLOWEN_PROGRAM;
    const auto folder = home_.path() / "program";
    std::filesystem::create_directories(folder);
    std::error_code ec;
    std::filesystem::create_hard_link(PARLOWEN_PROGRAM, folder / "parlowen", ec);
    if (ec) std::filesystem::copy_file(PARLOWEN_PROGRAM, folder / "parlowen");
    std::filesystem::create_directory_symlink(FILLER_SPEECH_RESOURCES, folder / "resources");
    return folder / "parlowen";
  }

  std::filesystem::path speech_ = home_.path() / "speech.wav";
  std::vector<std::string> modules_;
  std::filesystem::path target_folder_;
  std::filesystem::path calls_;
  pid_t monitor_ = -1;
  int targets_ = 0;
  int recordings_ = 0;
};

// A sound the user hears: the cues are far above this, the silent speakers at 0.
constexpr int kAudible = 1000;

// The user's dictionary entry writes "Kid" for a heard "Kit"; with the
// dictionary on, a dictation shows it in use.
void add_kid_and_dictate(SettingsDesktop& t) {
  ASSERT_TRUE(execute(t.program_->data() / "history.sqlite3",
                      "INSERT INTO dictionary (canonical_form, reading, variants, description, enabled, "
                      "created_at_ms, updated_at_ms) VALUES ('Kid', '', '[\"Kit\"]', '', 1, 1, 1)"));
  t.dictate("Kid");
}

const SettingCase kCases[] = {
    {.name = "EditPromptOff",
     .switch_it = [](SettingsDesktop& t) { t.set_switch("貼った後の直しを見て、辞書への登録を勧める", "edit_prompt_enabled", false); },
     .effect =
         [](SettingsDesktop& t) {
           t.open_target();
           t.watch_target_calls();
           t.dictate_and_correct();
           // A watched field offers the correction within a few seconds.
           const bool offered = eventually([&] { return t.pill().find("辞書に登録しますか") != std::string::npos; }, 15s);
           EXPECT_FALSE(offered) << "the pill offered the correction: " << t.pill();
           EXPECT_EQ(t.target_text_reads(), 0) << "the program read the pasted field";
           EXPECT_TRUE(t.missed_pairs().empty());
         }},
    {.name = "PillPromptsOff",
     .switch_it = [](SettingsDesktop& t) { t.set_switch("その場で録音ピルに出す", "edit_prompt_pill_enabled", false); },
     .effect =
         [](SettingsDesktop& t) {
           t.open_target();
           t.watch_target_calls();
           t.dictate_and_correct();
           bool offered = false;
           const bool missed = eventually(
               [&] {
                 offered = offered || t.pill().find("辞書に登録しますか") != std::string::npos;
                 return t.missed_pairs() == std::vector<std::vector<std::string>>{{"Kit", "Kid"}};
               },
               30s);
           EXPECT_TRUE(missed) << "the correction was not kept as a missed pair";
           EXPECT_FALSE(offered) << "the pill offered the correction";
           // The field was watched: the monitor sees such reads.
           EXPECT_GT(t.target_text_reads(), 0);
         }},
    {.name = "FirstRunGuideAfterTheFirstDictation",
     .before_switch = [](SettingsDesktop& t) { EXPECT_TRUE(t.page_shows("はじめに")) << t.page(); },
     .switch_it = [](SettingsDesktop& t) { t.dictate("Kit"); },
     .effect =
         [](SettingsDesktop& t) {
           EXPECT_TRUE(eventually([&] { return t.settings().value("first_run_guide_shown", false); }, 10s));
           EXPECT_TRUE(eventually([&] { return t.page().find("はじめに") == std::string::npos; }, 10s))
               << "the guide is still shown";
         }},
    {.name = "FormattingOff",
     .speech = Speech::Filler,
     .before_switch = [](SettingsDesktop& t) { t.dictate(kFillerFormatted); },
     .switch_it = [](SettingsDesktop& t) { t.set_switch("句読点などを整える", "formatting_enabled", false); },
     .effect =
         [](SettingsDesktop& t) {
           t.dictate(kFillerSpeech);
         }},
    {.name = "DictionaryOff",
     .before_switch = add_kid_and_dictate,
     .switch_it = [](SettingsDesktop& t) { t.set_switch("辞書を使う", "dictionary_enabled", false); },
     .effect =
         [](SettingsDesktop& t) {
           t.dictate("Kit");
         }},
    {.name = "HoldMode",
     .switch_it =
         [](SettingsDesktop& t) {
           t.choose("押している間だけ録音", "hotkey_mode", "hold");
         },
     .effect =
         [](SettingsDesktop& t) {
           t.open_target();
           for (const char* k : {"Control_L", "Shift_L", "space"}) t.keys_.press(k);
           t.keys_.sync();
           const bool recording = eventually([&] { return t.recording_shown(); }, 10s);
           if (recording) t.speak();
           for (const char* k : {"space", "Shift_L", "Control_L"}) t.keys_.release(k);
           t.keys_.sync();
           ASSERT_TRUE(recording) << "holding the hotkey started no recording: " << t.pill();
           // Letting go ends it: no second press.
           EXPECT_TRUE(eventually([&] { return t.field() == "Kit"; }, 20s)) << t.field();
         }},
    {.name = "AutoStopAfterItsSilence",
     .switch_it =
         [](SettingsDesktop& t) {
           t.set_switch("黙ったら録音を止める", "auto_stop_enabled", true);
           if (!::testing::Test::HasFatalFailure())
             t.choose_last_in_list("無音の長さ 1.5 秒", "auto_stop_silence_ms", 3000);  // 3.0 秒
         },
     .effect =
         [](SettingsDesktop& t) {
           t.open_target();
           t.start_recording();
           t.speak();
           // 2 s of silence: still recording with 3 s chosen (the default 1.5 s would have stopped).
           std::this_thread::sleep_for(2s);
           EXPECT_TRUE(t.recording_shown()) << "stopped before the chosen silence: " << t.pill();
           // Then it stops by itself, without a second press.
           EXPECT_TRUE(eventually([&] { return t.field() == "Kit"; }, 20s)) << t.field();
         }},
    {.name = "CueSoundsOff",
     .before_switch =
         [](SettingsDesktop& t) {
           const int loudest = t.loudest_sound_during([&] {
             t.start_recording();
             std::this_thread::sleep_for(1s);
           });
           t.discard_recording();
           EXPECT_GT(loudest, kAudible) << "no start cue with sound on";
         },
     .switch_it = [](SettingsDesktop& t) { t.set_switch("効果音を鳴らす", "sound_enabled", false); },
     .effect =
         [](SettingsDesktop& t) {
           const int loudest = t.loudest_sound_during([&] {
             t.start_recording();
             std::this_thread::sleep_for(1s);
           });
           t.discard_recording();
           EXPECT_LT(loudest, kAudible) << "a cue played with sound off";
         }},
    {.name = "MicrophoneChoice",
     .before_start =
         [](SettingsDesktop& t) {
           // A second microphone, fed by nobody.
           t.load_module("module-null-sink sink_name=secondfeed sink_properties=device.description=Second_Feed");
           t.load_module(
               "module-remap-source master=secondfeed.monitor source_name=secondmic "
               "source_properties=device.description=Second_Microphone");
         },
     .switch_it =
         [](SettingsDesktop& t) {
           // The list has no label: the one nameless list of the page.
           t.choose_last_in_list("", "microphone_name", "Second_Microphone");
         },
     .effect =
         [](SettingsDesktop& t) {
           t.open_target();
           t.start_recording();
           const auto sources = t.recorded_sources();
           EXPECT_NE(std::ranges::find(sources, "secondmic"), sources.end()) << "not recording the chosen microphone";
           EXPECT_EQ(std::ranges::find(sources, "virtmic"), sources.end()) << "still recording the default";
           // Speech into the default microphone is not heard.
           t.speak();
           t.press_hotkey();
           EXPECT_TRUE(eventually([&] { return t.pill().find("声が聞き取れませんでした") != std::string::npos; }, 20s))
               << t.pill();
           EXPECT_EQ(t.field(), "");
         }},
    {.name = "StartAtLoginOff",
     .before_switch = [](SettingsDesktop& t) { EXPECT_TRUE(std::filesystem::exists(t.autostart_entry())); },
     .switch_it = [](SettingsDesktop& t) { t.set_switch("ログイン時に起動する", "autostart_enabled", false); },
     .effect =
         [](SettingsDesktop& t) {
           EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(t.autostart_entry()); }, 10s));
         }},
    {.name = "Hotkey",
     .switch_it =
         [](SettingsDesktop& t) {
           t.show_tab("設定");
           const auto change = t.control(ATSPI_ROLE_PUSH_BUTTON, "変える");
           ASSERT_TRUE(change && do_action(*change));
           ASSERT_TRUE(t.page_shows("新しい組み合わせを押してください")) << t.page();
           for (const char* k : {"Control_L", "Alt_L", "k"}) t.keys_.press(k);
           for (const char* k : {"k", "Alt_L", "Control_L"}) t.keys_.release(k);
           t.keys_.sync();
           ASSERT_TRUE(eventually([&] { return t.settings().value("hotkey", "") == "Ctrl+Alt+K"; }, 10s))
               << t.settings().dump() << "\n" << t.page();
         },
     .effect =
         [](SettingsDesktop& t) {
           t.open_target();
           const auto press_new = [&] {
             for (const char* k : {"Control_L", "Alt_L", "k"}) t.keys_.press(k);
             for (const char* k : {"k", "Alt_L", "Control_L"}) t.keys_.release(k);
             t.keys_.sync();
           };
           press_new();
           ASSERT_TRUE(eventually([&] { return t.recording_shown(); }, 10s)) << "the new hotkey started nothing";
           t.speak();
           press_new();
           EXPECT_TRUE(eventually([&] { return t.field() == "Kit"; }, 20s)) << t.field();
           EXPECT_TRUE(eventually([&] { return t.pill_gone(); }, 10s));
           // The old one is free again.
           t.press_hotkey();
           EXPECT_FALSE(eventually([&] { return t.recording_shown(); }, 3s)) << "the old hotkey still records";
         }},
    {.name = "TrayPause",
     .switch_it = [](SettingsDesktop& t) { ASSERT_TRUE(t.panel_->click("ホットキーを一時停止")); },
     .effect =
         [](SettingsDesktop& t) {
           EXPECT_TRUE(t.page_shows("一時停止中")) << t.page();
           EXPECT_TRUE(t.switch_shows("ホットキーを一時停止", true));
           t.show_tab("設定");
           EXPECT_TRUE(t.switch_shows("一時停止", true));
           t.press_hotkey();
           EXPECT_FALSE(eventually([&] { return t.recording_shown(); }, 3s)) << "the paused hotkey recorded";
         }},
    {.name = "TrayFormattingOff",
     .speech = Speech::Filler,
     .before_switch =
         [](SettingsDesktop& t) {
           t.dictate(kFillerFormatted);
           t.show_tab("設定");
         },
     .switch_it = [](SettingsDesktop& t) { ASSERT_TRUE(t.panel_->click("整形する")); },
     .effect =
         [](SettingsDesktop& t) {
           EXPECT_TRUE(eventually([&] { return !t.settings().value("formatting_enabled", true); }, 10s));
           EXPECT_TRUE(t.switch_shows("句読点などを整える", false)) << "the page still shows formatting on";
           t.dictate(kFillerSpeech);
         }},
    {.name = "TrayDictionaryOff",
     .before_switch =
         [](SettingsDesktop& t) {
           add_kid_and_dictate(t);
           if (!::testing::Test::HasFatalFailure()) t.show_tab("設定");
         },
     .switch_it = [](SettingsDesktop& t) { ASSERT_TRUE(t.panel_->click("辞書を使う")); },
     .effect =
         [](SettingsDesktop& t) {
           EXPECT_TRUE(eventually([&] { return !t.settings().value("dictionary_enabled", true); }, 10s));
           EXPECT_TRUE(t.switch_shows("辞書を使う", false)) << "the page still shows the dictionary on";
           t.dictate("Kit");
         }},
    {.name = "TrayAutoStopOn",
     .before_switch = [](SettingsDesktop& t) { t.show_tab("設定"); },
     .switch_it = [](SettingsDesktop& t) { ASSERT_TRUE(t.panel_->click("無音で自動停止")); },
     .effect =
         [](SettingsDesktop& t) {
           EXPECT_TRUE(eventually([&] { return t.settings().value("auto_stop_enabled", false); }, 10s));
           EXPECT_TRUE(t.switch_shows("黙ったら録音を止める", true)) << "the page still shows auto stop off";
           t.open_target();
           t.start_recording();
           t.speak();  // then silence, and no second press
           EXPECT_TRUE(eventually([&] { return t.field() == "Kit"; }, 20s)) << t.field();
         }},
};

TEST_P(SettingsDesktop, TheSwitchChangesWhatTheUserGets) {
  const SettingCase& c = GetParam();
  if (c.before_switch) c.before_switch(*this);
  if (HasFatalFailure()) return;
  c.switch_it(*this);
  if (HasFatalFailure()) return;
  c.effect(*this);
}

INSTANTIATE_TEST_SUITE_P(Settings, SettingsDesktop, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace parlowen::testing
