#pragma once
// The parlowen program on the desktop as a user meets it: started with data
// and configuration folders of its own, its windows as the X server shows
// them, its pill as the accessibility bus reads it, its history as another
// program reads the database, and the hotkey and the microphone that start a
// dictation. Shared by the desktop tests that dictate into the program.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>

#include "desktop/test_display.h"
#include "platform/linux/atspi_bus.h"

namespace parlowen::testing {

inline constexpr const char* kPillTitle = "パルロウェン 録音";
inline constexpr const char* kMainTitle = "パルロウェン";

// The program, started with its own data and configuration folders under
// `home` and ended by its pid. Its standard error goes to home/`log_name`.
class Program {
 public:
  Program(std::filesystem::path program, std::filesystem::path home, std::string log_name = "program.log")
      : program_(std::move(program)), home_(std::move(home)), log_name_(std::move(log_name)) {}
  ~Program() { stop(); }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  void start();
  void stop();

  [[nodiscard]] bool running() const;
  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] std::filesystem::path data() const { return home_ / "data" / "parlowen"; }
  [[nodiscard]] std::filesystem::path log_path() const { return home_ / log_name_; }
  [[nodiscard]] std::string log() const;

 private:
  std::filesystem::path program_;
  std::filesystem::path home_;
  std::string log_name_;
  pid_t pid_ = -1;
};

// Places `program` (a hard link, else a copy) as `folder`/parlowen beside an
// empty resources/ folder of its own, as an installation without speech
// models has it; answers the placed file's canonical path.
std::filesystem::path place_program_alone(const std::filesystem::path& program, const std::filesystem::path& folder);

// The close button of the program's main window, as the window manager
// passes it on (_NET_CLOSE_WINDOW from the user); nothing when `pid` shows none.
void close_main_window(pid_t pid);

// Rows of the program's database, read the way another program would.
std::vector<std::vector<std::string>> query(const std::filesystem::path& database, const std::string& sql);

// The top-level windows as the X server shows them, through a connection of the test's own.
class TopWindows {
 public:
  TopWindows();
  ~TopWindows();
  TopWindows(const TopWindows&) = delete;
  TopWindows& operator=(const TopWindows&) = delete;

  struct Shown {
    bool viewable = false;
    int x = 0, y = 0, width = 0, height = 0;
  };

  // The window whose _NET_WM_NAME is `title` and that belongs to `pid`; its
  // map state and root rectangle. Not viewable when there is none.
  Shown window(const std::string& title, pid_t pid);

  // The window `window()` describes (the viewable one of several), or 0.
  unsigned long id(const std::string& title, pid_t pid);
  // Whether `w` is mapped and not held fully transparent: the user sees it.
  bool seen(unsigned long w);
  // The pixels of `w` as 0xRRGGBB, row by row; none when they cannot be read.
  struct Pixels {
    int width = 0, height = 0;
    std::vector<std::uint32_t> rgb;
  };
  Pixels pixels(unsigned long w);

  [[nodiscard]] int width() const;
  [[nodiscard]] int height() const;

  // The window the window manager says is active.
  std::uint64_t active_window();

 private:
  std::vector<unsigned long> named(unsigned long root, const std::string& title);
  std::string name(unsigned long w);
  bool held_transparent(unsigned long w);
  unsigned long cardinal(unsigned long w, const char* property, unsigned long kind);

  Display* display_;
};

// Every name and text shown in the program's window titled `title`, read
// over the accessibility bus and joined by '|'; with `scrolled_away`, also
// those of a page that are scrolled out of view.
std::string window_text(const platform_linux::AtspiBus& bus, pid_t pid, const std::string& title,
                        bool scrolled_away = false);

// What the pill's page shows.
struct PillView {
  std::string text;  // every shown name and text, joined by '|'
};

PillView read_pill(const platform_linux::AtspiBus& bus, pid_t pid);

// The first control with `role` and `name` in the program's window titled
// `title`, shown or not.
std::optional<platform_linux::Accessible> find_control(const platform_linux::AtspiBus& bus, pid_t pid,
                                                       const std::string& title, AtspiRole role,
                                                       const std::string& name);

// Runs the first action (a button's press) of `a`, over a connection of the test's own.
bool do_action(const platform_linux::Accessible& a);

// Ctrl+Shift+Space, pressed and released through XTest.
void press_hotkey(TestDisplay& keys);

// Waits until the program's home screen says it is ready for the hotkey
// ("待機中": the models are loaded and the hotkey is taken); false after 90 s.
bool wait_until_ready(const platform_linux::AtspiBus& bus, pid_t pid);

// Starts `program` and waits until it is ready for the hotkey and its main
// window is up; a failed assertion of the calling test when it does not get
// there (call it inside ASSERT_NO_FATAL_FAILURE).
void start_until_ready(Program& program, const platform_linux::AtspiBus& bus, TopWindows& screen);

// Whether the pill is mapped and shows a running recording.
bool pill_shows_recording(TopWindows& screen, const platform_linux::AtspiBus& bus, pid_t pid);

// What the pill window is: mapped or not, the accessibles under it (shown or
// not) and a coarse picture of its pixels. For a test's failure message.
std::string describe_pill(TopWindows& screen, const platform_linux::AtspiBus& bus, pid_t pid);

// Waits until the program is ready, presses the hotkey once and waits for the
// pill to show a running recording; false when the program never got ready or
// the one press started no recording (then a failure describes the pill).
bool start_recording_with_hotkey(TestDisplay& keys, TopWindows& screen, const platform_linux::AtspiBus& bus, pid_t pid);

// Plays a sound file into the virtual microphone and waits until it has played.
void play_into_microphone(const std::filesystem::path& sound);

// The panel the program's tray icon registers with: a stand-in watcher served
// on a thread of its own, and the user's click on a menu entry. Made before
// the program starts, so its icon finds the panel.
struct StatusNotifierWatcher;
class TrayPanel {
 public:
  TrayPanel();
  ~TrayPanel();
  TrayPanel(const TrayPanel&) = delete;
  TrayPanel& operator=(const TrayPanel&) = delete;

  // Whether the menu entry labelled `label` is there and enabled.
  bool enabled(const std::string& label);

  // Clicks the menu entry labelled `label` once; false when the icon or the
  // entry is not there or the entry is disabled.
  bool click(const std::string& label);

 private:
  using EntryAction =
      std::function<bool(GDBusConnection*, const std::string& owner, const std::string& menu, gint32 id)>;

  // Runs `act` on the menu entry labelled `label`, as the panel reads the
  // menu now, when it is enabled; false when there is none.
  bool with_entry(const std::string& label, const EntryAction& act);

  // Runs `fn` on the panel's thread and waits for it.
  void on_loop(std::function<void()> fn);

  GMainContext* context_;
  GMainLoop* loop_;
  std::unique_ptr<StatusNotifierWatcher> watcher_;
  std::thread thread_;
};

// The first control with `role` and `name` in the program's window titled
// `title`, waited for up to `limit` (a page renders after it loads).
std::optional<platform_linux::Accessible> wait_for_control(const platform_linux::AtspiBus& bus, pid_t pid,
                                                           const std::string& title, AtspiRole role,
                                                           const std::string& name,
                                                           std::chrono::milliseconds limit = std::chrono::seconds(30));

// The address of the session's accessibility bus, or "" when there is none.
std::string accessibility_bus_address();

// Gives `a` the keyboard focus as a screen reader does, over a connection of
// the test's own.
bool grab_focus(const platform_linux::Accessible& a);

}  // namespace parlowen::testing
