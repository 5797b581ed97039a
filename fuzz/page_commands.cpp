// A page command as the page sends it, through the dispatcher, onto a
// program's records over real stores (in-memory history and dictionary, a
// settings file in a private folder) and fakes for the desktop. Input: the
// first byte picks the command from the table, the rest is its JSON
// arguments. Every call must be answered exactly once, in time.
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "app/app_fixture.h"
#include "app/stores.h"
#include "commands/dispatcher.h"
#include "commands/microphone_commands.h"
#include "controller/controller.h"
#include "dictionary/store.h"
#include "fakes/fake_audio_access.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_effect_runner.h"
#include "fakes/fake_event_sink.h"
#include "fakes/fake_global_shortcuts.h"
#include "fakes/fake_hotkey_access.h"
#include "fakes/fake_responder.h"
#include "fakes/fake_thread_spawner.h"
#include "fakes/fake_tray_refresher.h"
#include "fakes/fake_window_system.h"
#include "fuzz_input.h"
#include "history/history_access.h"
#include "history/history_store.h"
#include "home/home_state.h"
#include "hotkey/hotkey_state.h"
#include "llm_model/llm_runtime.h"
#include "settings/settings_store.h"

namespace {

using namespace parlowen;
using namespace parlowen::testing;

struct Program {
  std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "parlowen-fuzz-XXXXXX").string();
    FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
    return std::filesystem::path(pattern);
  }();
  FakeApp fake;
  std::shared_ptr<Runtime> runtime = std::make_shared<Runtime>(2, 2);
  app::AppHandle app = fake.handle(runtime);
  std::shared_ptr<settings::SettingsStore> settings =
      std::make_shared<settings::SettingsStore>(dir / "settings.json", settings::Settings{}, true);
  std::shared_ptr<history::HistoryStore> history =
      std::shared_ptr<history::HistoryStore>(*history::open_history_in_memory());
  std::shared_ptr<dictionary::DictionaryStore> dictionary =
      std::shared_ptr<dictionary::DictionaryStore>(*dictionary::open_dictionary_in_memory());
  std::shared_ptr<home::HomeState> home =
      home::new_home_state(std::make_shared<history::HistoryStoreAccess>(history),
                           std::make_shared<app::SettingsStoreAccess>(settings),
                           std::make_shared<app::DictionaryStoreAccess>(dictionary));
  std::shared_ptr<FakeTrayRefresher> tray = std::make_shared<FakeTrayRefresher>();

  Program() {
    auto clock = std::make_shared<FakeClock>();
    auto controller = std::make_shared<controller::Controller>(
        controller::ControllerServices{std::make_shared<FakeEffectRunner>(), std::make_shared<FakeWindowSystem>(),
                                       std::make_shared<FakeEventSink>(), tray, clock, clock,
                                       std::make_shared<FakeThreadSpawner>()},
        home, std::make_shared<FakeHotkeyAccess>(), std::make_shared<std::atomic<bool>>(true));
    auto shortcuts = std::make_shared<FakeGlobalShortcuts>();
    auto hotkey_state = std::make_shared<hotkey::HotkeyState>(*hotkey::parse_accelerator("Ctrl+Shift+Space"));
    hotkey::register_hotkey(*hotkey_state, *shortcuts);
    fake.records->put(home);
    fake.records->put(settings);
    fake.records->put(history);
    fake.records->put(dictionary);
    fake.records->put(controller);
    fake.records->put(hotkey_state);
    fake.records->put<hotkey::GlobalShortcuts>(shortcuts);
    fake.records->put<controller::TrayRefresher>(tray);
    fake.records->put<commands::AudioAccess>(std::make_shared<FakeAudioAccess>());
    fake.records->put(std::make_shared<commands::MicTestState>());
    fake.records->put<llm_model::LlmRuntime>(nullptr);  // no language-model configuration
  }
};

// Removes the program's folder when the run ends.
struct FolderRemoval {
  std::filesystem::path dir;
  ~FolderRemoval() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built once and never destroyed: tasks of earlier inputs may still hold it.
  static Program* const program = new Program;
  static const FolderRemoval removal{program->dir};
  if (size == 0) return 0;
  const auto table = commands::app_command_table();
  const auto& command = table[data[0] % table.size()];
  auto args = nlohmann::json::parse(fuzz::as_text(data + 1, size - 1), nullptr, false);
  if (args.is_discarded()) args = nlohmann::json::object();

  auto responder = std::make_shared<FakeResponder>();
  FUZZ_CHECK(commands::dispatch_app_command(program->app, command.name, std::move(args), responder));
  FUZZ_CHECK(responder->wait(std::chrono::seconds(20)).has_value());
  // A second answer would come from the same call soon after the first.
  std::this_thread::sleep_for(std::chrono::microseconds(50));
  FUZZ_CHECK(responder->count() == 1);
  return 0;
}
