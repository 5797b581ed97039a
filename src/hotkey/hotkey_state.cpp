// The hotkey record and its registration operations.
#include "hotkey/hotkey_state.h"

#include "common/log.h"
#include "settings/settings_store.h"

namespace parlowen::hotkey {
namespace {

// Registers `shortcut`; a refusal is logged and answers false.
bool try_register(GlobalShortcuts& service, const Shortcut& shortcut) {
  const auto r = service.register_shortcut(shortcut);
  if (!r) {
    log_fmt("ホットキーを登録できません: {}", display_text(r.error()));
    return false;
  }
  return true;
}

// Unregistration errors (mostly "not registered") never matter here.
void unregister_quietly(GlobalShortcuts& service, const Shortcut& shortcut) {
  (void)service.unregister_shortcut(shortcut);
}

// An empty check counts as "no recording". It is tested before the call because calling an empty
// std::function throws.
bool recording(const RecordingCheck& recording_runs) { return recording_runs && recording_runs(); }

}  // namespace

SaveHotkeySetting save_to_settings(settings::SettingsStore& store) {
  // The lambda holds only a reference to the store, and turns the store's error into its display
  // text so that replace_hotkey can log it directly.
  return [&store](std::string_view text) -> std::expected<void, std::string> {
    if (auto saved = store.update_hotkey(std::string(text)); !saved) return std::unexpected(display_text(saved.error()));
    return {};
  };
}

Shortcut HotkeyState::accelerator() const {
  std::lock_guard lock(accelerator_mutex_);
  return accelerator_;
}

bool HotkeyState::paused() const {
  std::lock_guard lock(flag_mutex_);
  return paused_;
}

bool HotkeyState::active() const {
  std::lock_guard lock(flag_mutex_);
  return active_;
}

HotkeyState::Flags HotkeyState::flags() const {
  std::lock_guard lock(flag_mutex_);
  return {active_ || paused_, paused_};
}

// Both flags change under one lock. Written separately, a pause could let flags() read active_ and
// paused_ as false together and report the hotkey as off.
void HotkeyState::set_flags(bool paused, bool active) {
  std::lock_guard lock(flag_mutex_);
  paused_ = paused;
  active_ = active;
}

void HotkeyState::set_active(bool active) {
  std::lock_guard lock(flag_mutex_);
  active_ = active;
}

void register_hotkey(HotkeyState& state, GlobalShortcuts& service) {
  std::lock_guard change(state.change_mutex_);
  const Shortcut shortcut = state.accelerator();
  state.set_active(try_register(service, shortcut));
}

PauseResult apply_hotkey_paused(HotkeyState& state, GlobalShortcuts& service, bool paused,
                                const RecordingCheck& recording_runs) {
  std::lock_guard change(state.change_mutex_);
  // Checked before anything is touched, so this refusal leaves the registration and both flags as
  // they were. A resume is never refused.
  if (paused && recording(recording_runs)) return PauseResult::Recording;
  const Shortcut shortcut = state.accelerator();
  // Runs on a resume too: the service answers success for a shortcut it already holds, so only
  // taking it off first makes the later registration a fresh attempt.
  unregister_quietly(service, shortcut);
  if (paused) {
    // Set before the second check, so paused() already answers true while that check looks for a
    // recording that slipped in after the first one.
    state.set_flags(true, false);
    // A recording that started while the hotkey was being taken off must stay
    // stoppable with the hotkey: undo the pause.
    if (recording(recording_runs)) {
      state.set_flags(false, try_register(service, shortcut));
      return PauseResult::Recording;
    }
    return PauseResult::Done;
  }
  state.set_flags(false, try_register(service, shortcut));
  return PauseResult::Done;
}

void unregister_hotkey(HotkeyState& state, GlobalShortcuts& service) {
  std::lock_guard change(state.change_mutex_);
  // paused_ is left alone, which is how reregister_hotkey can later tell a paused hotkey from a
  // suspended one.
  unregister_quietly(service, state.accelerator());
  state.set_active(false);
}

bool reregister_hotkey(HotkeyState& state, GlobalShortcuts& service) {
  std::lock_guard change(state.change_mutex_);
  if (state.paused()) return true;  // a paused hotkey stays off
  const Shortcut shortcut = state.accelerator();
  unregister_quietly(service, shortcut);
  const bool ok = try_register(service, shortcut);
  state.set_active(ok);
  return ok;
}

ReplaceResult replace_hotkey(HotkeyState& state, GlobalShortcuts& service, std::string_view text,
                             const SaveHotkeySetting& save_setting) {
  // Parsed before the lock and before the old hotkey comes off, so a bad text changes nothing.
  const auto wanted = parse_accelerator(text);
  if (!wanted) return ReplaceResult::Unavailable;

  std::lock_guard change(state.change_mutex_);
  const Shortcut old = state.accelerator();
  const bool was_paused = state.paused();
  unregister_quietly(service, old);

  // Puts the old hotkey back after a failed replacement, unless it was paused.
  auto restore_old = [&] {
    // active_ records whether the old shortcut really came back; the ReplaceResult does not tell.
    if (!was_paused) state.set_active(try_register(service, old));
  };

  if (!try_register(service, *wanted)) {
    restore_old();
    return ReplaceResult::Conflict;
  }
  // Saved only once the service has accepted the shortcut, so a refused combination never reaches
  // the settings.
  if (const auto saved = save_setting(text); !saved) {
    log_line(saved.error());
    unregister_quietly(service, *wanted);
    restore_old();
    return ReplaceResult::Settings;
  }
  {
    // Until here accelerator() still answers the old shortcut, so a failed replacement has nothing
    // to undo in the record.
    std::lock_guard lock(state.accelerator_mutex_);
    state.accelerator_ = *wanted;
  }
  // Clears a pause as well: replacing a paused hotkey turns the new one on.
  state.set_flags(false, true);
  return ReplaceResult::Done;
}

}  // namespace parlowen::hotkey
