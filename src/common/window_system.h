#pragma once
// The desktop's top-level windows as the controller and the paste see them:
// which window is in front, whether a window still exists, bringing one to the
// front, and whether the user holds modifier keys. The core decides when to
// ask; how this desktop answers lives behind this seam.
//
// A window handle is the desktop's window id as a 64-bit number (an X window
// id on Linux); 0 means "no window".

#include <cstdint>

namespace parlowen {

using WindowHandle = std::uint64_t;
inline constexpr WindowHandle kNoWindow = 0;

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  // The top-level window that has the keyboard focus, or kNoWindow when no
  // application window is in front (the desktop itself has the focus).
  // Any thread.
  [[nodiscard]] virtual WindowHandle foreground_window() = 0;

  // Whether `window` still exists; false for kNoWindow. Any thread.
  [[nodiscard]] virtual bool window_exists(WindowHandle window) = 0;

  // Asks the desktop to bring `window` to the front, restoring it first when
  // it is minimised. Returns without waiting for the desktop to do it (check
  // foreground_window() afterwards); a window that is gone is ignored.
  // Any thread.
  virtual void activate_window(WindowHandle window) = 0;

  // Whether `window` is minimised; false for a window that is gone. Any thread.
  [[nodiscard]] virtual bool is_minimized(WindowHandle window) = 0;

  // Whether any of Ctrl, Shift, Alt or Super (left or right) is held down
  // right now. Any thread.
  [[nodiscard]] virtual bool modifier_keys_held() = 0;
};

}  // namespace parlowen
