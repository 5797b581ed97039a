#pragma once
// The home screen's commands: get_home and startup_status; and the small
// helpers the other command groups share for the home screen and the
// settings store.
//
//   controller_is_idle            a controller exists, nothing records, no job waits
//   hotkey_paused_and_recording   the hotkey's pause flag and whether a recording runs
//   emit_home_updated             tells the main window to read get_home again
//
// Threads: any thread; each reader takes one record's lock at a time.

#include <span>

#include "app/app_handle.h"
#include "commands/dispatcher.h"
#include "settings/settings_store.h"

namespace parlowen::commands {

[[nodiscard]] std::span<const CommandSpec> home_command_table();

// True when a Controller is registered and neither records nor has a job.
[[nodiscard]] bool controller_is_idle(const app::AppHandle& app);

struct PausedAndRecording {
  bool hotkey_paused = false;  // false without a HotkeyState
  bool recording = false;      // false without a Controller
};
[[nodiscard]] PausedAndRecording hotkey_paused_and_recording(const app::AppHandle& app);

// Emits "home-updated" (no payload) to "main"; a failure is only logged as
// "ホームの更新を知らせられません: {}".
void emit_home_updated(const app::AppHandle& app);

// The settings store of the home record. Start-up registers the store next to
// the HomeState; reading it counts as reading `home`, so a missing store gives
// the missing-record error for `home`.
[[nodiscard]] std::shared_ptr<settings::SettingsStore> settings_store_input(Inputs& in);

// Refreshes the tray through the registered TrayRefresher; nothing without one.
void refresh_tray(const app::AppHandle& app);

}  // namespace parlowen::commands
