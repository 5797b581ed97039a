#pragma once
// The start-up hook: checks the speech models, opens the data folder and the
// stores, registers the shared records, starts the engine when the models
// are good, creates the tray, keeps start at login in line with the setting,
// shows the main window unless this is a start at login with good models,
// starts the update check loop and publishes the outcome in the StartupCell.
//
// Records registered: LastModelCheck, home::HomeState (with settings::SettingsStore,
// dictionary::DictionaryStore and history::HistoryStore beside it),
// MicTestState, llm_model::LlmRuntime (absent when its configuration cannot
// be read), update::UpdateApp, TrayUpdateTask, TrayRecord and TrayAvailable
// (with a tray), and the engine's records (engine_start.h).
//
// Threads: the main thread, once, before the event loop.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/app_handle.h"
#include "app/engine_start.h"
#include "app/tray.h"
#include "home/home_state.h"
#include "model_files/model_files.h"
#include "update/update_app.h"
#include "update/updater.h"

namespace parlowen::llm_model {
class LlmRuntime;
}

namespace parlowen::app {

struct StartupServices {
  EngineServices engine;
  // The tray icon; null when the desktop offers none (no tray then).
  std::shared_ptr<TrayIcon> tray;
  // The data folder (normally data_location::resolve_data_folder, which also
  // moves the older folder once); its error text ends the start.
  std::function<std::expected<std::filesystem::path, std::string>()> data_folder;
  // The language-model runtime from the resource and data folders, or null
  // (normally init_llm_formatting).
  std::function<std::shared_ptr<llm_model::LlmRuntime>(const AppHandle&, const std::filesystem::path& resources,
                                                       const std::filesystem::path& data,
                                                       const std::shared_ptr<home::HomeState>&)>
      init_llm;
  // The updater service; null: no update checks and no tray update task.
  std::shared_ptr<update::UpdaterService> updater;
};

// The update routines' services: the home record, the shell's events, the
// tray, `updater`, the engine's clock and timer, the runtime's blocking pool
// and lookups of the controller and the language-model runtime (the records
// held weakly).
[[nodiscard]] update::UpdateApp make_update_app(const AppHandle& app, std::shared_ptr<home::HomeState> home,
                                                std::shared_ptr<update::UpdaterService> updater,
                                                const EngineServices& engine);

// Checks the seven speech model files of `resources` against the digest table
// recorded beside them (models.sha256). Reads every file: call it off the
// event loop once the program runs.
[[nodiscard]] std::expected<void, model_files::ModelCheckError> check_speech_models(
    const std::filesystem::path& resources);

// The hook. Fails when the resource folder or the data folder cannot be
// found, or the engine cannot be started; every other problem is logged and
// the start goes on.
[[nodiscard]] std::expected<void, std::string> setup_app(const AppHandle& app, const StartupServices& services);

// Reads the language-model configuration from the resource folder; on failure
// logs "{}。LLM 整形は使わず、ルール整形で動きます" and answers null. Otherwise
// builds the runtime (its state changes set the home record's suspended flag
// and emit "home-updated"), brings the server in line with the settings and
// answers it.
[[nodiscard]] std::shared_ptr<llm_model::LlmRuntime> init_llm_formatting(const AppHandle& app,
                                                                         const std::filesystem::path& resources,
                                                                         const std::filesystem::path& data,
                                                                         const std::shared_ptr<home::HomeState>& home);

// The update routines' language-model control over a runtime.
[[nodiscard]] std::shared_ptr<update::LlmRuntimeControl> llm_runtime_control(
    std::shared_ptr<llm_model::LlmRuntime> runtime, std::shared_ptr<home::HomeState> home);

}  // namespace parlowen::app
