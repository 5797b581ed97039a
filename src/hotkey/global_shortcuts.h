#pragma once
// The desktop's global-shortcut service: system-wide shortcuts that reach the
// program whichever window is in front. The hotkey operations and the
// controller's Esc shortcut register through this seam; the Linux back end
// grabs keys on the X server (platform/linux/factories.h).

#include <expected>
#include <functional>
#include <string_view>

#include "hotkey/accelerator.h"

namespace parlowen::hotkey {

enum class ShortcutError {
  HeldByOther,    // another program holds the combination
  KeyNotMapped,   // the keyboard layout has no key for the shortcut's key
  NotRegistered,  // unregistering a shortcut that is not registered
  Disconnected,   // the service lost its connection to the desktop
};
[[nodiscard]] std::string_view display_text(ShortcutError e);

enum class KeyState { Pressed, Released };

// Called for every press and release of a registered shortcut, on the
// service's own event thread. A key held down gives one Pressed per
// auto-repeat and a single Released at the end. Must not block for long and
// must not call back into the service.
using ShortcutHandler = std::function<void(const Shortcut&, KeyState)>;

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;

  // Makes `shortcut` system-wide. Registering a shortcut this service already
  // holds succeeds and changes nothing. Any thread; blocks for one round trip
  // to the desktop.
  [[nodiscard]] virtual std::expected<void, ShortcutError> register_shortcut(const Shortcut& shortcut) = 0;

  // Gives `shortcut` back; NotRegistered when this service does not hold it.
  // Any thread.
  [[nodiscard]] virtual std::expected<void, ShortcutError> unregister_shortcut(const Shortcut& shortcut) = 0;
};

}  // namespace parlowen::hotkey
