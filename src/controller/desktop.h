#pragma once
// What the controller needs of the desktop shell: the window in front, events
// to the page and the tray. Each is a small seam; the shell implements them
// and tests use the fakes in tests/fakes/.
//
// Threads: every operation may be called from any thread and returns without
// waiting for the shell's main loop.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace parlowen::controller {

// A native top-level window (an X window id); 0 means none.
using WindowHandle = std::uint64_t;

class ForegroundWindow {
 public:
  virtual ~ForegroundWindow() = default;
  // The window the user works in now, or 0 when there is none.
  [[nodiscard]] virtual WindowHandle foreground_window() = 0;
};

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Sends the event `name` with `payload` (null for none) to the page of the
  // window labelled `window`. The shell's error text on failure.
  [[nodiscard]] virtual std::expected<void, std::string>
  emit_to(std::string_view window, std::string_view name, const nlohmann::ordered_json& payload) = 0;
};

class TrayRefresher {
 public:
  virtual ~TrayRefresher() = default;
  // Rebuilds the tray's tooltip and menu from the current state; failures
  // are handled inside. The caller must hold neither the controller's state
  // lock nor the hotkey state's or the settings store's locks.
  virtual void refresh_tray(bool flag) = 0;
};

}  // namespace parlowen::controller
