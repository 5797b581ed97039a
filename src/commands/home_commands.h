#pragma once
// The home screen's commands: get_home and startup_status; and the small
// helpers the other command groups share for the home screen and the
// stores.
//
//   controller_is_idle            a controller exists, nothing records, no job waits
//   hotkey_paused_and_recording   the hotkey's pause flag and whether a recording runs
//   emit_home_updated             tells the main window to read get_home again
//
// Threads: any thread; each reader takes one record's lock at a time.

#include <memory>
#include <span>
#include <stdexcept>

#include "app/app_handle.h"
#include "commands/dispatcher.h"
#include "commands/inputs.h"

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

// A store as every command reaches it: start-up registers the settings,
// history and dictionary stores by type next to the HomeState, and reading
// one counts as reading `home`, so a missing store gives the missing-record
// error for `home`. A store registered as absent is an internal fault
// (std::logic_error).
// Example: const auto store = store_input<history::HistoryStore>(call.in);
template <typename Store>
[[nodiscard]] std::shared_ptr<Store> store_input(Inputs& in) {
  std::shared_ptr<Store> store = in.record<Store>("home");
  if (!store && in.ok()) throw std::logic_error("a store is registered as absent");
  return store;
}

// Refreshes the tray through the registered TrayRefresher; nothing without one.
void refresh_tray(const app::AppHandle& app);

}  // namespace parlowen::commands
