// The tray's content and actions; see tray_menu.h.
#include "app/tray_menu.h"

#include "app/engine_records.h"
#include "app/main_window.h"
#include "app/stores.h"
#include "app/weak_app.h"
#include "common/log.h"
#include "controller/controller.h"
#include "home/home_state.h"
#include "hotkey/hotkey_state.h"
#include "llm_model/llm_runtime.h"
#include "settings/settings_store.h"

namespace parlowen::app {

namespace {

// Builds the tray's menu and tooltip from the shared records and turns menu choices into actions.
// create_tray needs the home and settings records in place, and registers a TrayRecord last. From
// then on refresh_tray recomputes the state and sends the icon what differs from the record's
// caches, or the menu regardless when forced. A choice passes from on_tray_menu_event to a spawned
// thread, then through handle_tray_menu_item to run_tray_action. Callbacks kept for later hold a
// WeakApp and do nothing once the app is gone.
constexpr std::string_view kNoHome = "設定の持ち主がまだ用意されていません";

// A failed install counts as offered, so the user can choose the entry again; while installing,
// the entry stays visible but build_tray_menu disables it.
TrayUpdateEntry update_entry(const home::HomeState& home) {
  switch (home.update_status_snapshot().kind) {
    case update::UpdateKind::Available:
    case update::UpdateKind::InstallFailed:
      return TrayUpdateEntry::Offered;
    case update::UpdateKind::Installing:
      return TrayUpdateEntry::Installing;
    default:
      return TrayUpdateEntry::None;
  }
}

// The hotkey flags; `recording` read under the controller's state lock,
// after the hotkey state's flag lock has been released.
TrayHotkeyFlags hotkey_flags(const AppHandle& app, bool with_recording) {
  TrayHotkeyFlags flags;
  // Without this record `exists` stays false, which disables the pause entry in the menu.
  if (const auto hotkey = app.records->get<hotkey::HotkeyState>()) {
    flags.exists = true;
    flags.paused = hotkey->paused();
  }
  if (with_recording)
    if (const auto controller = app.records->get<controller::Controller>())
      flags.recording = controller::is_recording(*controller);
  return flags;
}

void emit_settings_changed(const AppHandle& app) {
  if (const auto sent = app.shell->emit_to(kMainWindow, "settings-changed", nullptr); !sent)
    log_fmt("設定の変更を画面へ知らせられません: {}", sent.error());
}

// Ids are tried in turn, and one that matches no action here goes to toggle_setting_from_tray as a
// possible setting. `hotkey` is a snapshot taken just before, so the pause entry asks for the
// opposite of the state read then.
void run_tray_action(const AppHandle& app, const std::string& id, LlmAvailability llm, TrayHotkeyFlags hotkey) {
  if (id == "tray-hotkey-pause") {
    const auto state = app.records->get<hotkey::HotkeyState>();
    const auto shortcuts = app.records->get<hotkey::GlobalShortcuts>();
    if (!hotkey.exists || !state || !shortcuts) {
      log_fmt("ホットキーの一時停止を切り替えられません: {}", "unavailable");
      // Forced because the state has not changed: the rebuilt entries can equal the cached ones,
      // and an unforced refresh would then send nothing to the icon.
      return refresh_tray(app, true);
    }
    // Passed as a question because hotkey.recording is not filled in on this path:
    // handle_tray_menu_item reads the flags without it. It stays empty when there is no
    // controller.
    hotkey::RecordingCheck recording;
    if (auto controller = app.records->get<controller::Controller>())
      recording = [controller] { return controller::is_recording(*controller); };
    if (hotkey::apply_hotkey_paused(*state, *shortcuts, !hotkey.paused, recording) == hotkey::PauseResult::Done) {
      refresh_tray(app, true);
      emit_settings_changed(app);
    } else {
      log_fmt("ホットキーの一時停止を切り替えられません: {}", "recording");
      refresh_tray(app, true);
    }
    return;
  }
  if (id == "tray-repaste") {
    if (const auto controller = app.records->get<controller::Controller>()) {
      if (const auto repaste = app.records->get<RepasteHook>(); repaste && repaste->run) repaste->run(*controller);
    } else {
      log_line("入力の制御部が無いので、貼り直せません");
    }
    return;
  }
  if (id == "tray-update") {
    const auto task = app.records->get<TrayUpdateTask>();
    if (!task || !task->run) return;
    // Without a runtime the task runs right here and holds this spawned thread until it returns.
    if (app.runtime)
      app.runtime->spawn_blocking(task->run);
    else
      task->run();
    return;
  }

  const auto store = app.records->get<settings::SettingsStore>();
  if (!store) return;
  const auto toggled = toggle_setting_from_tray(*store, id, llm);
  if (!toggled) {
    log_fmt("トレイからの設定の変更を保存できません: {}", toggled.error());
    return refresh_tray(app, true);
  }
  switch (*toggled) {
    case TrayToggle::NotASetting:
      return;
    case TrayToggle::Unchanged:
      return refresh_tray(app, true);
    case TrayToggle::Changed:
      // The page is told only after the store has accepted the change; no refresh_tray call is
      // made on this path, unlike the Unchanged one.
      emit_settings_changed(app);
      if (id == "tray-llm")
        if (const auto runtime = app.records->get<llm_model::LlmRuntime>())
          llm_model::reconcile_llm_runtime(*runtime, [store] {
            // Read when the callback runs, so the switches include the change just saved and later
            // ones; the captured `store` keeps the settings alive until then.
            const settings::Settings s = store->settings_snapshot();
            return llm_model::LlmSwitches{s.llm_formatting_enabled, s.llm_model_downloaded};
          });
      return;
  }
}

// Lets the controller ask for a refresh without owning the app: a strong handle here would keep
// the shared records alive for as long as the refresher exists.
class AppTrayRefresher final : public controller::TrayRefresher {
 public:
  explicit AppTrayRefresher(const AppHandle& app) : app_(app) {}
  void refresh_tray(bool flag) override {
    const AppHandle app = app_.lock();
    // Null records mean that the app is gone. The qualified name is needed because the member
    // function hides the free refresh_tray.
    if (app.records) app::refresh_tray(app, flag);
  }

 private:
  const WeakApp app_;
};

}  // namespace

std::string_view tray_status_text(TrayStatus status) {
  switch (status) {
    case TrayStatus::Ready:
      return "パルロウェン（準備完了）";
    case TrayStatus::Preparing:
      return "パルロウェン（準備中）";
    case TrayStatus::HotkeyPaused:
      return "パルロウェン（ホットキーを一時停止中）";
    case TrayStatus::MicrophoneUnavailable:
      return "パルロウェン（マイクを使えません）";
  }
  return "パルロウェン（準備完了）";
}

// The result depends on the arguments alone, so equal state gives equal lists, which is what lets
// refresh_tray compare against its cache.
std::vector<TrayMenuEntry> build_tray_menu(const settings::Settings& settings, LlmAvailability llm,
                                           TrayHotkeyFlags hotkey, bool idle, TrayUpdateEntry update) {
  const bool llm_ready = llm == LlmAvailability::Ready;
  std::vector<TrayMenuEntry> entries;
  entries.emplace_back(TrayCheckItem{"tray-formatting", "整形する", settings.formatting_enabled, true});
  entries.emplace_back(TrayCheckItem{"tray-dictionary", "辞書を使う", settings.dictionary_enabled, true});
  // The mark needs both a ready model and the switch: with the switch on but the model NotReady,
  // the entry is unchecked, disabled and carries the download hint. Absent disables it too, with
  // the plain label.
  entries.emplace_back(TrayCheckItem{"tray-llm",
                                     llm == LlmAvailability::NotReady ? "AI 整形（設定でダウンロード）" : "AI 整形",
                                     llm_ready && settings.llm_formatting_enabled, llm_ready});
  entries.emplace_back(TrayCheckItem{"tray-auto-stop", "無音で自動停止", settings.auto_stop_enabled, true});
  // Pausing is barred during a recording, but resuming never is: paused and recording gives an
  // enabled entry, not paused and recording a disabled one.
  entries.emplace_back(TrayCheckItem{"tray-hotkey-pause", "ホットキーを一時停止", hotkey.paused,
                                     hotkey.exists && (hotkey.paused || !hotkey.recording)});
  entries.emplace_back(TraySeparator{});
  if (update != TrayUpdateEntry::None)
    entries.emplace_back(TrayPlainItem{"tray-update", "更新する", update == TrayUpdateEntry::Offered});
  entries.emplace_back(TrayPlainItem{"tray-repaste", "直前の結果を元の場所に貼り付け", idle});
  entries.emplace_back(TrayPlainItem{std::string(kTrayOpenId), "画面を開く", true});
  entries.emplace_back(TrayPlainItem{"quit", "終了", true});
  return entries;
}

// The first match wins, so Preparing hides a paused hotkey, and a paused hotkey hides an
// unavailable microphone. A missing record counts as no problem: without EngineReady the status is
// not Preparing.
TrayStatus tray_status(const AppHandle& app) {
  if (const auto ready = app.records->get<EngineReady>(); ready && !ready->ready.load()) return TrayStatus::Preparing;
  if (const auto hotkey = app.records->get<hotkey::HotkeyState>(); hotkey && hotkey->paused())
    return TrayStatus::HotkeyPaused;
  if (const auto home = app.records->get<home::HomeState>(); home && home->microphone_unavailable.load())
    return TrayStatus::MicrophoneUnavailable;
  return TrayStatus::Ready;
}

// Ready needs both the stored downloaded flag and a model that llm_model_present finds now, so the
// flag alone does not enable the entry.
LlmAvailability llm_availability(const AppHandle& app, const settings::Settings& settings) {
  const auto runtime = app.records->get<llm_model::LlmRuntime>();
  if (!runtime) return LlmAvailability::Absent;
  return settings.llm_model_downloaded && llm_model::llm_model_present(runtime->data_folder(), runtime->config())
             ? LlmAvailability::Ready
             : LlmAvailability::NotReady;
}

std::expected<std::vector<TrayMenuEntry>, std::string> tray_menu_from_state(const AppHandle& app) {
  const auto home = app.records->get<home::HomeState>();
  // A missing home record also leaves `store` null, so the one check below covers both and makes
  // *home valid at the end.
  const auto store = home ? app.records->get<settings::SettingsStore>() : nullptr;
  if (!store) return std::unexpected(std::string(kNoHome));
  const settings::Settings snapshot = store->settings_snapshot();
  const LlmAvailability llm = llm_availability(app, snapshot);
  const TrayHotkeyFlags hotkey = hotkey_flags(app, true);
  // Stays false without a controller, which disables the entry for pasting again.
  bool idle = false;
  if (const auto controller = app.records->get<controller::Controller>()) idle = controller::is_idle(*controller);
  return build_tray_menu(snapshot, llm, hotkey, idle, update_entry(*home));
}

// A failure returns before the TrayRecord is registered, and without that record refresh_tray does
// nothing. A caller can thus go on without a tray.
std::expected<void, std::string> create_tray(const AppHandle& app, std::shared_ptr<TrayIcon> icon,
                                             std::shared_ptr<controller::ThreadSpawner> threads) {
  if (!icon) return std::unexpected(std::string("アプリのアイコンがありません"));
  auto entries = tray_menu_from_state(app);
  if (!entries) return std::unexpected(entries.error());
  if (auto set = icon->set_menu(*entries); !set) return std::unexpected(set.error());

  auto record = std::make_shared<TrayRecord>(icon, std::move(threads));
  {
    std::lock_guard lock(record->tray_mutex);
    record->menu_cache = std::move(*entries);
  }
  const TrayStatus status = tray_status(app);
  {
    std::lock_guard lock(record->status_mutex);
    record->status_cache = status;
  }
  if (auto set = icon->set_status(tray_status_text(status)); !set) return std::unexpected(set.error());

  // A record that is already registered is reused, so its holders see the value set below and
  // later connection changes.
  auto available = app.records->get<TrayAvailable>();
  if (!available) {
    available = std::make_shared<TrayAvailable>();
    app.records->put(available);
  }
  available->value = icon->connected();
  icon->on_connection([available](bool connected) { available->value = connected; });
  // The records hold the TrayRecord, which holds the icon, which keeps this handler; a strong
  // handle in it would close a cycle and keep the app's records alive.
  icon->on_menu([weak = WeakApp(app)](const std::string& id) {
    const AppHandle handle = weak.lock();
    if (handle.records) on_tray_menu_event(handle, id);
  });
  app.records->put(record);

  // Until the record was registered, a refresh_tray call returned without effect. This extra
  // refresh picks up state that changed since the menu and status were read above.
  const WeakApp weak(app);
  (void)record->threads->spawn([weak] {
    const AppHandle handle = weak.lock();
    if (handle.records) refresh_tray(handle, false);
  });
  return {};
}

void refresh_tray(const AppHandle& app, bool force) {
  const auto record = app.records->get<TrayRecord>();
  if (!record) return;
  // Held from reading the state to setting the menu, so two refreshes cannot overlap and leave the
  // older menu on the icon. status_mutex is taken inside it; taking them in the opposite order
  // elsewhere could deadlock.
  std::lock_guard tray_lock(record->tray_mutex);

  const TrayStatus status = tray_status(app);
  {
    std::lock_guard status_lock(record->status_mutex);
    // `force` has no say here. The cache moves on only after set_status succeeds, so a failed text
    // is tried again at the next refresh.
    if (record->status_cache != status) {
      if (auto set = record->icon->set_status(tray_status_text(status)); set)
        record->status_cache = status;
      else
        log_fmt("トレイのツールチップを変えられません: {}", set.error());
    }
  }

  auto entries = tray_menu_from_state(app);
  if (!entries) {
    log_fmt("トレイのメニューを作れません: {}", entries.error());
    return;
  }
  if (!force && record->menu_cache && *record->menu_cache == *entries) return;
  record->menu_cache = *entries;
  if (auto set = record->icon->set_menu(*entries); !set) {
    // An empty cache matches no list, so the next refresh sends the menu again even when it is not
    // forced.
    record->menu_cache.reset();
    log_fmt("トレイのメニューを作り直せません: {}", set.error());
  }
}

// Runs on the event loop, so only opening the window and quitting are done directly; other choices
// may save settings or wait for locks and go to a thread. That thread's copy of `app` keeps the
// records alive until the action ends.
void on_tray_menu_event(const AppHandle& app, const std::string& id) {
  if (id == kTrayOpenId) return show_main_window(app);
  if (id == "quit") return app.shell->exit(0);
  const auto record = app.records->get<TrayRecord>();
  if (!record) return;
  (void)record->threads->spawn([app, id] { handle_tray_menu_item(app, id); });
}

void handle_tray_menu_item(const AppHandle& app, const std::string& id) {
  const auto home = app.records->get<home::HomeState>();
  if (!home) return;
  const auto store = app.records->get<settings::SettingsStore>();
  const LlmAvailability llm =
      store ? llm_availability(app, store->settings_snapshot()) : LlmAvailability::Absent;
  run_tray_action(app, id, llm, hotkey_flags(app, false));
}

// Flips the value stored now, not the one the menu showed: if the page has switched formatting off
// while an old menu still shows it on, a click turns it on.
std::expected<TrayToggle, std::string> toggle_setting_from_tray(settings::SettingsStore& store, std::string_view id,
                                                               LlmAvailability llm) {
  const settings::Settings s = store.settings_snapshot();
  // Starts out as success, so a branch that reaches the check below must assign it, or a change
  // that was not made would be reported as Changed.
  std::expected<void, settings::SettingsError> saved;
  if (id == "tray-formatting")
    saved = store.update_formatting_enabled(!s.formatting_enabled);
  else if (id == "tray-dictionary")
    saved = store.update_dictionary_enabled(!s.dictionary_enabled);
  else if (id == "tray-auto-stop")
    saved = store.update_auto_stop_enabled(!s.auto_stop_enabled);
  else if (id == "tray-llm") {
    // The menu disables this entry unless the model is ready, but a choice can still come from a
    // menu built earlier, so the state is tested again.
    if (llm != LlmAvailability::Ready) return TrayToggle::Unchanged;
    saved = store.update_llm_formatting_enabled(!s.llm_formatting_enabled);
  } else {
    return TrayToggle::NotASetting;
  }
  if (!saved) return std::unexpected(settings::display_text(saved.error()));
  return TrayToggle::Changed;
}

std::shared_ptr<controller::TrayRefresher> make_tray_refresher(const AppHandle& app) {
  return std::make_shared<AppTrayRefresher>(app);
}

// The refresh is unforced, so a change to a setting that the tray does not show sends nothing to
// the icon.
std::function<void()> refresh_tray_on_settings_change(const AppHandle& app) {
  return [weak = WeakApp(app)] {
    const AppHandle handle = weak.lock();
    if (handle.records) refresh_tray(handle, false);
  };
}

}  // namespace parlowen::app
