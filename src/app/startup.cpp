// The start-up hook; see startup.h.
#include "app/startup.h"

#include "app/deep_link_routes.h"
#include "app/engine_records.h"
#include "app/main_window.h"
#include "app/restart.h"
#include "app/startup_cell.h"
#include "app/stores.h"
#include "app/tray_menu.h"
#include "common/clock.h"
#include "common/log.h"
#include "llm_formatting/cleanup.h"
#include "llm_model/llm_config.h"
#include "llm_model/llm_runtime.h"
#include "llm_server/local_server_client.h"
#include "app/weak_app.h"
#include "update/update_check.h"
#include "update/update_install.h"

namespace parlowen::app {

namespace {

// Builds the program's services at start-up and joins them through the records table. The order is
// set by setup_app: the models are checked, the stores opened, then the engine, the tray and the
// update work are built on them, and the outcome is published last. Bad models leave out the
// engine but do not stop the rest. Settings are read afresh whenever the language-model runtime
// asks for its switches, and the update lookups hold the app weakly and search the records at each
// call.
llm_model::SettingsSource settings_source(std::shared_ptr<home::HomeState> home) {
  return [home = std::move(home)] {
    const settings::Settings s = home->settings().settings_snapshot();
    return llm_model::LlmSwitches{s.llm_formatting_enabled, s.llm_model_downloaded};
  };
}

// Lets the update routines stop the language-model server and bring it back in line later. It
// shares ownership of the runtime and the home record, so both live as long as this object;
// reconcile uses the settings of that moment, not those from its construction.
class RuntimeControl final : public update::LlmRuntimeControl {
 public:
  RuntimeControl(std::shared_ptr<llm_model::LlmRuntime> runtime, std::shared_ptr<home::HomeState> home)
      : runtime_(std::move(runtime)), home_(std::move(home)) {}
  void stop_server() override { runtime_->control().stop_llm_server(); }
  void reconcile() override { llm_model::reconcile_llm_runtime(*runtime_, settings_source(home_)); }

 private:
  const std::shared_ptr<llm_model::LlmRuntime> runtime_;
  const std::shared_ptr<home::HomeState> home_;
};

// A start at login stays in the tray; without a tray host to show the icon
// the user would see nothing of the running program, so the main window comes
// forward when no host has taken the icon within kTrayHostWait (a host takes
// it asynchronously, within a second or so of the start).
constexpr Millis kTrayHostWait{3000};

// Looks for the tray twice, now and once more after 3000 ms, with no watching in between: a host
// that takes the icon after 2 s keeps the window hidden, one that takes it after 4 s finds the
// window already shown.
void show_unless_a_tray_host_appears(const AppHandle& app, Timer& timer) {
  const auto tray_shown = [](const AppHandle& a) {
    const auto available = a.records ? a.records->get<TrayAvailable>() : nullptr;
    return available && available->value.load();
  };
  if (tray_shown(app)) return;
  // The weak handle keeps a pending timer from holding the app alive; null records after the lock
  // mean there is nothing left to show.
  timer.schedule(kTrayHostWait, [weak = WeakApp(app), tray_shown] {
    const AppHandle a = weak.lock();
    if (a.records && !tray_shown(a)) show_main_window(a);
  });
}

}  // namespace

std::shared_ptr<llm_model::LlmRuntime> init_llm_formatting(const AppHandle& app,
                                                           const std::filesystem::path& resources,
                                                           const std::filesystem::path& data,
                                                           const std::shared_ptr<home::HomeState>& home) {
  auto config = llm_model::load_llm_config(resources);
  if (!config) {
    log_fmt("{}。LLM 整形は使わず、ルール整形で動きます", llm_model::display_text(config.error()));
    return nullptr;
  }
  llm_model::RuntimeOptions options;
  options.warm_up = llm_server::chat_warm_up(llm_formatting::warm_up_chat_request());
  // The runtime keeps this callback, so it holds the home record weakly and still notifies the
  // page when that record is gone.
  options.on_state = [shell = app.shell, weak_home = std::weak_ptr<home::HomeState>(home)](
                         llm_server::LlmServerState state) {
    // Worked out anew at each state change: GaveUp sets the flag and any other state clears it. It
    // is written before the event is sent, so a page that reads it in answer sees the new value.
    if (const auto h = weak_home.lock()) h->llm_suspended = state == llm_server::LlmServerState::GaveUp;
    if (auto sent = shell->emit_to(kMainWindow, "home-updated", nullptr); !sent)
      log_fmt("ホームの更新を知らせられません: {}", sent.error());
  };
  auto runtime = llm_model::new_llm_runtime(std::move(*config), resources, data, std::move(options));
  // The state callback is already in place, so changes caused by this first reconcile are reported
  // too.
  llm_model::reconcile_llm_runtime(*runtime, settings_source(home));
  return runtime;
}

std::shared_ptr<update::LlmRuntimeControl> llm_runtime_control(std::shared_ptr<llm_model::LlmRuntime> runtime,
                                                               std::shared_ptr<home::HomeState> home) {
  return std::make_shared<RuntimeControl>(std::move(runtime), std::move(home));
}

update::UpdateApp make_update_app(const AppHandle& app, std::shared_ptr<home::HomeState> home,
                                  std::shared_ptr<update::UpdaterService> updater, const EngineServices& engine) {
  update::UpdateApp u;
  u.home = home;
  u.events = app.shell;
  u.tray = make_tray_refresher(app);
  u.updater = std::move(updater);
  u.clock = engine.clock;
  u.timer = engine.timer;
  // Without a runtime the job runs inline, and the caller waits until it is done.
  u.spawn_blocking = [runtime = app.runtime](std::function<void()> job) {
    if (runtime)
      runtime->spawn_blocking(std::move(job));
    else
      job();
  };
  const WeakApp weak(app);
  // Searched for at each call, so a controller that was never registered, or whose app is gone,
  // comes out as null.
  u.find_controller = [weak]() -> std::shared_ptr<controller::Controller> {
    const AppHandle handle = weak.lock();
    return handle.records ? handle.records->get<controller::Controller>() : nullptr;
  };
  u.find_llm = [weak, weak_home = std::weak_ptr<home::HomeState>(home)]() -> std::shared_ptr<update::LlmRuntimeControl> {
    const AppHandle handle = weak.lock();
    if (!handle.records) return nullptr;
    auto runtime = handle.records->get<llm_model::LlmRuntime>();
    auto h = weak_home.lock();
    if (!runtime || !h) return nullptr;
    // Each call makes a new control that owns the runtime and the home record, so a caller that
    // stores it keeps both alive.
    return llm_runtime_control(std::move(runtime), std::move(h));
  };
  return u;
}

std::expected<void, model_files::ModelCheckError> check_speech_models(const std::filesystem::path& resources) {
  // The digests come from the table the installation recorded beside the models.
  const auto table = model_files::read_digest_table(resources);
  // A digest table that cannot be read is reported with the same error type as a bad model file,
  // so callers handle one kind of failure.
  if (!table) return std::unexpected(table.error());
  return model_files::check_model_files(resources, *table);
}

std::expected<void, std::string> setup_app(const AppHandle& app, const StartupServices& services) {
  const auto resources = app.shell->resource_dir();
  if (!resources) return std::unexpected(resources.error());

  const auto checked = check_speech_models(*resources);
  if (!checked) log_fmt("起動時のモデル検査に失敗しました: {}", model_files::display_text(checked.error()));
  const bool models_ok = checked.has_value();
  // Registered after a passed check as well, then empty, so that a later check has a record to
  // write its failure to.
  const auto last_check = std::make_shared<LastModelCheck>();
  if (!checked) last_check->set(checked.error());
  app.records->put(last_check);

  const auto data = services.data_folder();
  if (!data) return std::unexpected(data.error());

  Storage storage = open_storage(*data);
  const std::shared_ptr<home::HomeState> home = storage.home;
  app.records->put(home);
  app.records->put(storage.settings);
  app.records->put(storage.dictionary);
  app.records->put(storage.history);

  watch_deep_links(app);
  app.records->put(std::make_shared<MicTestState>());

  const std::shared_ptr<llm_model::LlmRuntime> llm =
      services.init_llm ? services.init_llm(app, *resources, *data, home) : nullptr;
  const settings::Settings snapshot = storage.settings->settings_snapshot();

  if (models_ok)
    if (auto started = start_engine(app, *resources, home, llm, services.engine); !started)
      return std::unexpected(started.error());
  // Put even when null, which registers the runtime as absent instead of leaving it unregistered.
  // The engine does not depend on this record, as it was handed the pointer directly.
  app.records->put(llm);

  if (services.updater) {
    // Must come before the tray task below, which fetches this record once, when it is built, and
    // dereferences it when it runs.
    app.records->put(std::make_shared<update::UpdateApp>(make_update_app(app, home, services.updater, services.engine)));
    app.records->put(std::make_shared<TrayUpdateTask>(
        TrayUpdateTask{[update_app = app.records->get<update::UpdateApp>()] { update::run_update_task(*update_app); }}));
  }

  if (auto tray = create_tray(app, services.tray, services.engine.threads); !tray)
    log_fmt("トレイのアイコンを作れません: {}", tray.error());
  // Fills in the record only where creating the tray left none, so an existing one and its value
  // are kept.
  if (!app.records->get<TrayAvailable>()) app.records->put(std::make_shared<TrayAvailable>());

  storage.settings->set_settings_listener(refresh_tray_on_settings_change(app));

  if (app.autostart)
    if (auto synced = sync_autostart(*app.autostart, snapshot.autostart_enabled); !synced) log_line(synced.error());

  // The window is held back only when both conditions hold. With bad models and "--autostart" the
  // test is !(false && true), which is true, so the window is shown even at login.
  if (!(models_ok && is_autostart(app.shell->launch_args())))
    show_main_window(app);
  else
    show_unless_a_tray_host_appears(app, *services.engine.timer);

  if (const auto update_app = app.records->get<update::UpdateApp>()) update::start_update_check_loop(*update_app);

  // Comes last, when the records above are in place. The early error returns skip it, so the cell
  // then gets no outcome from here; a published false is what lets a second start check the models
  // again.
  if (const auto cell = app.records->get<StartupCell>()) cell->publish(models_ok);
  return {};
}

}  // namespace parlowen::app
