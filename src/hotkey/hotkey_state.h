#pragma once
// The dictation hotkey's shared record and the five operations that register,
// pause, suspend, resume and replace it with the global-shortcut service.
//
// Threads
//   The operations run on the page commands' blocking jobs, the tray's handler
//   and the start-up thread. The controller thread reads paused() and the
//   hotkey handler reads accelerator() while an operation runs.
// Locks
//   change_mutex_      held for the whole of each operation, so operations
//                      never interleave; taken first.
//   accelerator_mutex_ guards accelerator_.
//   flag_mutex_        guards paused_ and active_.
//   Inside an operation the last two are taken briefly, one at a time, and
//   never around a call to the service, the settings or the recording check.
//   The controller may read paused() while holding its own state lock; the
//   operations never hold flag_mutex_ while they ask whether a recording runs,
//   so that order cannot invert.
// Invariants
//   paused_ => the operations have taken accelerator_ off the service.
//   active_ == whether the last registration attempt of accelerator_ succeeded.

#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "hotkey/accelerator.h"
#include "hotkey/global_shortcuts.h"

namespace parlowen::settings {
class SettingsStore;
}

namespace parlowen::hotkey {

// Whether a dictation is recording right now (read under the controller's
// state lock). An empty function means there is no controller.
using RecordingCheck = std::function<bool()>;

// Saves the `hotkey` setting; on failure answers the settings error's display
// text. Normally the settings store's update_hotkey (save_to_settings); tests
// pass their own.
using SaveHotkeySetting = std::function<std::expected<void, std::string>(std::string_view text)>;

// `store.update_hotkey` as a SaveHotkeySetting. `store` must outlive it.
[[nodiscard]] SaveHotkeySetting save_to_settings(settings::SettingsStore& store);

// Result of apply_hotkey_paused; the numbers are the ones the page commands map.
enum class PauseResult : std::uint8_t {
  Recording = 0,  // refused: a recording runs (or started meanwhile and the pause was undone)
  Done = 2,       // done; a failed re-registration on resume still counts, active() tells
};

// Result of replace_hotkey.
enum class ReplaceResult : std::uint8_t {
  Unavailable = 0,  // the text is not an accelerator; nothing changed
  Conflict = 1,     // the service refused the new shortcut; the old one is back unless paused
  Settings = 2,     // registered but not saved; the old one is back unless paused
  Done = 3,         // new hotkey registered and saved; no longer paused
};

class HotkeyState {
 public:
  // `accelerator` is the configured hotkey; paused and active start false.
  explicit HotkeyState(Shortcut accelerator) : accelerator_(accelerator) {}
  HotkeyState(const HotkeyState&) = delete;
  HotkeyState& operator=(const HotkeyState&) = delete;

  // The shortcut the program treats as its hotkey, registered or not.
  [[nodiscard]] Shortcut accelerator() const;
  // The user paused the hotkey; presses that would start a recording are ignored.
  [[nodiscard]] bool paused() const;
  // The last registration attempt of accelerator() succeeded.
  [[nodiscard]] bool active() const;
  // Whether the hotkey is on (active or paused) and whether it is paused,
  // read together, so a pause or resume in between never shows it off.
  struct Flags {
    bool on = false;
    bool paused = false;
  };
  [[nodiscard]] Flags flags() const;

 private:
  friend void register_hotkey(HotkeyState&, GlobalShortcuts&);
  friend PauseResult apply_hotkey_paused(HotkeyState&, GlobalShortcuts&, bool, const RecordingCheck&);
  friend void unregister_hotkey(HotkeyState&, GlobalShortcuts&);
  friend bool reregister_hotkey(HotkeyState&, GlobalShortcuts&);
  friend ReplaceResult replace_hotkey(HotkeyState&, GlobalShortcuts&, std::string_view,
                                      const SaveHotkeySetting&);

  void set_flags(bool paused, bool active);
  void set_active(bool active);

  std::mutex change_mutex_;
  mutable std::mutex accelerator_mutex_;
  Shortcut accelerator_;  // guarded by accelerator_mutex_
  mutable std::mutex flag_mutex_;
  bool paused_ = false;  // guarded by flag_mutex_
  bool active_ = false;  // guarded by flag_mutex_
};

// Registers accelerator() at start-up and records the outcome in active().
// A refusal is logged. Ignores paused().
void register_hotkey(HotkeyState& state, GlobalShortcuts& service);

// Pauses (true) or resumes (false) the hotkey. Pausing is refused while
// `recording_runs` says a recording runs, and undone when one starts while
// the hotkey is being taken off, so a recording can always be stopped.
[[nodiscard]] PauseResult apply_hotkey_paused(HotkeyState& state, GlobalShortcuts& service, bool paused,
                                              const RecordingCheck& recording_runs);

// Takes the hotkey off while the page listens for a new combination.
// active() becomes false; paused() is unchanged.
void unregister_hotkey(HotkeyState& state, GlobalShortcuts& service);

// Puts the hotkey back after unregister_hotkey. Returns whether it is
// registered; a paused hotkey stays off and answers true.
[[nodiscard]] bool reregister_hotkey(HotkeyState& state, GlobalShortcuts& service);

// Replaces the hotkey with the accelerator `text` and saves it as the setting.
[[nodiscard]] ReplaceResult replace_hotkey(HotkeyState& state, GlobalShortcuts& service, std::string_view text,
                                           const SaveHotkeySetting& save_setting);

}  // namespace parlowen::hotkey
