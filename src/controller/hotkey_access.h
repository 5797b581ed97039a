#pragma once
// What the controller needs of the shared hotkey state: whether the user has
// paused the hotkey. The hotkey module's state implements it.

namespace parlowen::controller {

class HotkeyAccess {
 public:
  virtual ~HotkeyAccess() = default;
  // The `paused` flag, read under the hotkey state's flag lock (taken after
  // the controller's state lock, never before). Any thread.
  [[nodiscard]] virtual bool paused() const = 0;
};

}  // namespace parlowen::controller
