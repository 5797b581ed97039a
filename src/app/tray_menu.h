#pragma once
// The tray icon's content and actions: the status text, the menu built from
// the live state, the refresh that touches the icon only where something
// changed, and what each menu entry does.
//
//   build_tray_menu        pure: the entries from their inputs.
//   TrayRecord             the shared record: the icon, the thread seam for
//                          menu actions, the menu and status caches.
//   create_tray            once at start-up: first menu and status, handlers.
//   refresh_tray           from anywhere a shown state may have changed.
//   on_tray_menu_event     the icon's menu handler.
//
// Threads: refresh_tray from any thread. Locks: TrayRecord::tray_mutex for a
// whole refresh, then status_mutex inside it (never the other way). While
// the tray lock is held the refresh reads the hotkey state's flags, the
// controller's state and the settings, each under its own lock and one at a
// time, so a caller of refresh_tray must hold none of those.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.h"
#include "app/tray.h"
#include "controller/desktop.h"
#include "controller/thread_spawner.h"
#include "settings/settings.h"

namespace parlowen::settings {
class SettingsStore;
}
namespace parlowen::controller {
class Controller;
}

namespace parlowen::app {

// What the status text tells, first match wins in this order.
enum class TrayStatus : std::uint8_t {
  Ready,
  Preparing,              // the engine exists and still loads its models
  HotkeyPaused,
  MicrophoneUnavailable,
};
// "パルロウェン（準備完了）" and so on.
[[nodiscard]] std::string_view tray_status_text(TrayStatus status);

// The local language model as the menu sees it.
enum class LlmAvailability : std::uint8_t {
  Absent,    // no runtime (its configuration could not be read)
  NotReady,  // a runtime, but the model is not downloaded or its file is missing
  Ready,
};

struct TrayHotkeyFlags {
  bool exists = false;     // a hotkey state exists (the engine started)
  bool paused = false;
  bool recording = false;  // a recording runs
};

enum class TrayUpdateEntry : std::uint8_t { None, Offered, Installing };

// The menu, in order: four setting switches, the hotkey pause, a separator,
// "tray-update" while an update is offered (enabled) or installing
// (disabled), "tray-repaste" (enabled when idle), "open", "quit".
[[nodiscard]] std::vector<TrayMenuEntry> build_tray_menu(const settings::Settings& settings, LlmAvailability llm,
                                                         TrayHotkeyFlags hotkey, bool idle, TrayUpdateEntry update);

// The tray's shared record, registered by create_tray.
class TrayRecord {
 public:
  TrayRecord(std::shared_ptr<TrayIcon> icon, std::shared_ptr<controller::ThreadSpawner> threads)
      : icon(std::move(icon)), threads(std::move(threads)) {}

  const std::shared_ptr<TrayIcon> icon;                       // never null
  const std::shared_ptr<controller::ThreadSpawner> threads;   // runs menu actions off the event loop

  std::mutex tray_mutex;                                  // held for a whole refresh
  std::optional<std::vector<TrayMenuEntry>> menu_cache;  // guarded by tray_mutex
  std::mutex status_mutex;
  std::optional<TrayStatus> status_cache;  // guarded by status_mutex
};

// The status from the live state.
[[nodiscard]] TrayStatus tray_status(const AppHandle& app);

// The language-model availability from the registered runtime and `settings`.
[[nodiscard]] LlmAvailability llm_availability(const AppHandle& app, const settings::Settings& settings);

// The menu from the live state; "設定の持ち主がまだ用意されていません" while no
// home record (with its settings store) is registered.
[[nodiscard]] std::expected<std::vector<TrayMenuEntry>, std::string> tray_menu_from_state(const AppHandle& app);

// Builds the first menu and status on `icon`, registers the TrayRecord and
// keeps TrayAvailable in line with whether a tray host shows the icon. Then
// runs one refresh on a new thread. The error text when it cannot be built
// (the caller logs "トレイのアイコンを作れません: {}").
[[nodiscard]] std::expected<void, std::string> create_tray(const AppHandle& app, std::shared_ptr<TrayIcon> icon,
                                                           std::shared_ptr<controller::ThreadSpawner> threads);

// Sets the status text when the status changed and the menu when its entries
// changed or `force`; nothing without a tray.
void refresh_tray(const AppHandle& app, bool force);

// The menu handler: "open" shows the main window, "quit" ends the program
// with 0, any other id runs handle_tray_menu_item on a new thread.
void on_tray_menu_event(const AppHandle& app, const std::string& id);

// Runs one menu action (on its own thread).
void handle_tray_menu_item(const AppHandle& app, const std::string& id);

enum class TrayToggle : std::uint8_t { Changed, Unchanged, NotASetting };

// Flips the setting behind a check entry and saves it. "tray-llm" answers
// Unchanged without touching the settings unless the model is Ready.
[[nodiscard]] std::expected<TrayToggle, std::string> toggle_setting_from_tray(settings::SettingsStore& store,
                                                                             std::string_view id,
                                                                             LlmAvailability llm);

// What the tray's update entry runs (the update task), registered by
// start-up; without it the entry does nothing.
struct TrayUpdateTask {
  std::function<void()> run;
};

// What the tray's re-paste entry runs with the controller (re-pasting the
// latest result), registered by the program's wiring; without it the entry
// does nothing.
struct RepasteHook {
  std::function<void(controller::Controller&)> run;
};

// The tray seam the controller and the update routines call.
[[nodiscard]] std::shared_ptr<controller::TrayRefresher> make_tray_refresher(const AppHandle& app);

// The settings listener: refresh_tray(app, false) after every saved change.
[[nodiscard]] std::function<void()> refresh_tray_on_settings_change(const AppHandle& app);

}  // namespace parlowen::app
