#pragma once
// A program's records over fakes for the page commands' tests: a home record
// with a real settings store in a temporary folder, the tray refresher, the
// microphone records, and on request a controller (built without its thread)
// and the hotkey records. call() dispatches through the program's command
// table and waits for the answer.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string_view>

#include "app/app_fixture.h"
#include "commands/dispatcher.h"
#include "commands/microphone_commands.h"
#include "controller/controller.h"
#include "fakes/fake_audio_access.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_dictionary_access.h"
#include "fakes/fake_effect_runner.h"
#include "fakes/fake_event_sink.h"
#include "fakes/fake_global_shortcuts.h"
#include "fakes/fake_history_access.h"
#include "fakes/fake_hotkey_access.h"
#include "fakes/fake_responder.h"
#include "fakes/fake_settings_access.h"
#include "fakes/fake_thread_spawner.h"
#include "fakes/fake_tray_refresher.h"
#include "fakes/fake_window_system.h"
#include "home/home_state.h"
#include "hotkey/hotkey_state.h"
#include "llm_model/llm_runtime.h"
#include "settings/settings_store.h"
#include "support/test_dir.h"

namespace parlowen::testing {

struct CommandFixture {
  FakeApp fake;
  std::shared_ptr<Runtime> runtime = std::make_shared<Runtime>(2, 2);
  app::AppHandle app = fake.handle(runtime);
  TempDir dir;
  std::shared_ptr<FakeHistoryAccess> history = std::make_shared<FakeHistoryAccess>();
  std::shared_ptr<FakeSettingsAccess> settings_view = std::make_shared<FakeSettingsAccess>();
  std::shared_ptr<home::HomeState> home =
      home::new_home_state(history, settings_view, std::make_shared<FakeDictionaryAccess>());
  std::shared_ptr<FakeTrayRefresher> tray = std::make_shared<FakeTrayRefresher>();
  std::shared_ptr<FakeAudioAccess> audio = std::make_shared<FakeAudioAccess>();
  std::shared_ptr<commands::MicTestState> mic_test = std::make_shared<commands::MicTestState>();
  std::shared_ptr<settings::SettingsStore> store;

  // `initial` is kept in memory only; the file appears with the first change.
  explicit CommandFixture(settings::Settings initial = {}) { use_store(initial, dir / "settings.json"); }
  // A finished task may still hold its call, and with it the runtime: joined
  // here, the runtime is never released on one of its own threads.
  ~CommandFixture() { runtime->shutdown(); }
  CommandFixture(const CommandFixture&) = delete;
  CommandFixture& operator=(const CommandFixture&) = delete;

  void use_store(const settings::Settings& initial, const std::filesystem::path& path, bool persist = true) {
    store = std::make_shared<settings::SettingsStore>(path, initial, persist);
    fake.records->put(home);
    fake.records->put(store);
    fake.records->put<controller::TrayRefresher>(tray);
    fake.records->put<commands::AudioAccess>(audio);
    fake.records->put(mic_test);
    fake.records->put<llm_model::LlmRuntime>(nullptr);  // no language-model configuration
  }

  [[nodiscard]] std::filesystem::path settings_file() const { return dir / "settings.json"; }

  // A controller without its thread, registered; its state is the test's.
  std::shared_ptr<controller::Controller> add_controller(bool engine_ready = true) {
    auto clock = std::make_shared<FakeClock>();
    auto controller = std::make_shared<controller::Controller>(
        controller::ControllerServices{std::make_shared<FakeEffectRunner>(), std::make_shared<FakeWindowSystem>(),
                                       std::make_shared<FakeEventSink>(), tray, clock, clock,
                                       std::make_shared<FakeThreadSpawner>()},
        home, std::make_shared<FakeHotkeyAccess>(), std::make_shared<std::atomic<bool>>(engine_ready));
    fake.records->put(controller);
    return controller;
  }
  static void set_recording(controller::Controller& c, bool recording) {
    std::lock_guard lock(c.state_mutex);
    c.state.recording = recording ? std::optional<controller::RecordingId>(1) : std::nullopt;
  }

  // The hotkey records as the engine start leaves them: `accelerator`
  // registered with a fresh shortcut service.
  std::shared_ptr<FakeGlobalShortcuts> add_hotkey(std::string_view accelerator = "Ctrl+Shift+Space") {
    auto shortcuts = std::make_shared<FakeGlobalShortcuts>();
    hotkey_state = std::make_shared<hotkey::HotkeyState>(*hotkey::parse_accelerator(accelerator));
    hotkey::register_hotkey(*hotkey_state, *shortcuts);
    shortcuts->clear_calls();
    fake.records->put(hotkey_state);
    fake.records->put<hotkey::GlobalShortcuts>(shortcuts);
    return shortcuts;
  }
  std::shared_ptr<hotkey::HotkeyState> hotkey_state;

  FakeResponder::Answer call(std::string_view name, nlohmann::json args = nlohmann::json::object()) {
    auto responder = std::make_shared<FakeResponder>();
    EXPECT_TRUE(commands::dispatch_app_command(app, name, std::move(args), responder)) << name;
    const auto answer = responder->wait();
    EXPECT_TRUE(answer.has_value()) << "no answer from " << name;
    return answer.value_or(FakeResponder::Answer{false, "no answer"});
  }

  // The events sent to the main window, by name.
  [[nodiscard]] int home_updates() const {
    int n = 0;
    for (const auto& e : fake.shell->events()) n += e.name == "home-updated" && e.window == "main";
    return n;
  }
};

// An answer's outcome, readable in a failed expectation: "ok <json>" or "error <json>".
inline std::string outcome(const FakeResponder::Answer& a) { return (a.ok ? "ok " : "error ") + a.value.dump(); }

}  // namespace parlowen::testing
