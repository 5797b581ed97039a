#pragma once
// The application shell as the core sees it: the windows by label, events to
// their pages, the end of the process and the program's own folders. The
// desktop implementation (GTK and WebKit on Linux) lives in
// src/platform/linux/; tests use tests/fakes/fake_shell.h.
//
// Threads: every operation may be called from any thread. Window operations
// are requests to the shell's event loop: called on the loop's thread they
// run at once, from any other thread they are queued and answer success once
// queued. Either way an unknown label fails at once with the shell's text.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/event_sink.h"
#include "pill/pill_window.h"

namespace parlowen::app {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kPillWindow = "pill";

// A failed shell operation: the shell's own text.
using ShellResult = std::expected<void, std::string>;

// A monitor as the pill placement needs it; physical pixels.
struct Monitor {
  int x = 0, y = 0, width = 0, height = 0;                       // the whole monitor
  int work_x = 0, work_y = 0, work_width = 0, work_height = 0;  // without panels
  double scale = 1.0;
  bool primary = false;
  friend bool operator==(const Monitor&, const Monitor&) = default;
};

class Shell : public EventSink {
 public:
  // Whether a window with this label exists.
  [[nodiscard]] virtual bool has_window(std::string_view label) = 0;
  // Makes the window visible (the window manager may give it the focus).
  virtual ShellResult show_window(std::string_view label) = 0;
  // Makes the window visible without taking the focus from the window in front.
  virtual ShellResult show_window_inactive(std::string_view label) = 0;
  virtual ShellResult hide_window(std::string_view label) = 0;
  // Restores the window from the minimised state.
  virtual ShellResult unminimize_window(std::string_view label) = 0;
  // Gives the window the keyboard focus and brings it to the front.
  virtual ShellResult focus_window(std::string_view label) = 0;
  // Outer position and inner size, physical pixels.
  virtual ShellResult set_window_position(std::string_view label, int x, int y) = 0;
  virtual ShellResult set_window_size(std::string_view label, int width, int height) = 0;
  // The monitors of the display, the primary one marked. Fails when the
  // display cannot be asked.
  [[nodiscard]] virtual std::expected<std::vector<Monitor>, std::string> monitors() = 0;

  // Creates the hidden pill window (label "pill") with the pill view of the
  // page. Fails when it exists already or cannot be created.
  virtual ShellResult create_pill_window() = 0;
  // The pill window's own operations (placement, showing without focus,
  // keeping it above); null until create_pill_window succeeded.
  [[nodiscard]] virtual std::shared_ptr<pill::PillWindow> pill_window() = 0;

  // emit_to (from EventSink) sends to one window's page; emit_all to every
  // window's. The page receives window.__parlowen_emit(name, payload).
  virtual ShellResult emit_all(std::string_view name, const nlohmann::ordered_json& payload) = 0;

  // Ends the process with `code` from the event loop (the loop stops, the
  // program's exit path runs). Returns at once.
  virtual void exit(int code) = 0;

  // The folder of the files installed with the program (models, licences,
  // configuration). Fails when it cannot be found.
  [[nodiscard]] virtual std::expected<std::filesystem::path, std::string> resource_dir() = 0;
  // The program's version, "major.minor.patch[-pre][+build]".
  [[nodiscard]] virtual std::string package_version() = 0;
  // The process's arguments, the program path first.
  [[nodiscard]] virtual std::vector<std::string> launch_args() = 0;
};

// What happens to a window, as the shell reports it to the window-event handler.
enum class WindowEventKind : std::uint8_t {
  CloseRequested,  // the user asked to close it; the handler may cancel
  Destroyed,
  Other,
};

// A close request the handler may cancel. The shell reads `cancel` after the
// handler returns.
struct WindowEvent {
  WindowEventKind kind = WindowEventKind::Other;
  bool cancel = false;
};

}  // namespace parlowen::app
