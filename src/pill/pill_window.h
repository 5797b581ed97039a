#pragma once
// What the pill needs of the desktop shell: the pill window itself (label
// "pill": hidden at creation, undecorated, transparent, always on top, never
// focused), the monitors, and the monitor a window is on. The GTK shell
// implements it; tests use tests/fakes/fake_pill_window.h.
//
// Threads: every operation may be called from any thread and returns without
// waiting for the shell's main loop to draw. Errors are the shell's texts.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "common/window_system.h"
#include "pill/placement.h"

namespace parlowen::pill {

class PillWindow {
 public:
  virtual ~PillWindow() = default;

  // Whether the pill window has been created.
  [[nodiscard]] virtual bool exists() = 0;

  // The primary monitor; nullopt when the display names none.
  [[nodiscard]] virtual std::expected<std::optional<Monitor>, std::string> primary_monitor() = 0;
  // Every monitor with its area, work area and scale.
  [[nodiscard]] virtual std::expected<std::vector<Monitor>, std::string> monitors() = 0;
  // The area of the monitor showing `window`; nullopt when the window is gone
  // or on no monitor.
  [[nodiscard]] virtual std::optional<Rect> monitor_area_of(WindowHandle window) = 0;

  // The pill's outer position and its size.
  [[nodiscard]] virtual std::expected<void, std::string> set_position(std::int32_t x, std::int32_t y) = 0;
  [[nodiscard]] virtual std::expected<void, std::string> set_size(std::int32_t width, std::int32_t height) = 0;

  // Makes the pill visible as a borderless popup without taking the keyboard
  // focus from the window in front. Fails when it has no native window yet.
  [[nodiscard]] virtual std::expected<void, std::string> show_inactive() = 0;
  // Puts the shown pill above every other window.
  [[nodiscard]] virtual std::expected<void, std::string> keep_above() = 0;
  // Hides the pill. Fails when it has no native window yet.
  [[nodiscard]] virtual std::expected<void, std::string> hide() = 0;
};

}  // namespace parlowen::pill
