#pragma once
// What the start-up, engine and tray tests share: an application handle over
// fakes, start-up services over fakes, a resource folder whose seven model
// files match a digest table made for them, and a home record over stores
// in memory with a settings store of the test's choosing.

#include <array>
#include <filesystem>
#include <memory>
#include <string>

#include "app/app_fixture.h"
#include "app/startup.h"
#include "app/startup_cell.h"
#include "app/stores.h"
#include "common/sha256.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_global_shortcuts.h"
#include "fakes/fake_thread_spawner.h"
#include "fakes/fake_tray_icon.h"
#include "fakes/fake_window_system.h"
#include "history/history_access.h"
#include "support/test_dir.h"

namespace parlowen::testing {

struct StartupFixture {
  TempDir dir;
  FakeApp fake;
  std::shared_ptr<FakeGlobalShortcuts> shortcuts = std::make_shared<FakeGlobalShortcuts>();
  std::shared_ptr<FakeThreadSpawner> threads = std::make_shared<FakeThreadSpawner>();
  std::shared_ptr<FakeTrayIcon> tray = std::make_shared<FakeTrayIcon>();
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::array<std::string, model_files::kModelFileCount> digest_texts;
  app::StartupServices services;

  StartupFixture() {
    fake.records->put(std::make_shared<app::StartupCell>());
    fake.shell->resources = dir / "resources";
    services.engine.shortcuts = shortcuts;
    services.engine.windows = std::make_shared<FakeWindowSystem>();
    services.engine.clock = clock;
    services.engine.timer = clock;
    services.engine.threads = threads;
    services.engine.preload = [](const app::EngineParts& parts, const asr::WarmupHooks& hooks) {
      parts.engine_ready->ready = true;
      (void)hooks.emit_home_updated();
      hooks.refresh_tray();
    };
    services.tray = tray;
    services.data_folder = [this]() -> std::expected<std::filesystem::path, std::string> { return dir / "data"; };
  }

  // Writes the seven model files and the digest table that they match.
  void make_models_good() {
    std::string table;
    for (std::size_t i = 0; i < model_files::kModelFileCount; ++i) {
      const std::string relative(model_files::kModelRelativePaths[i]);
      const std::string content = "model " + std::to_string(i);
      write_test_file(fake.shell->resources / relative, content);
      digest_texts[i] = sha256_hex(content);
      table += digest_texts[i] + "  " + relative + "\n";
    }
    write_test_file(fake.shell->resources / model_files::kDigestTableFile, table);
  }

  [[nodiscard]] app::AppHandle app() const { return fake.handle(); }
};

// A home record over in-memory history and dictionary and the given settings store.
inline std::shared_ptr<home::HomeState> home_over(std::shared_ptr<settings::SettingsStore> store) {
  return home::new_home_state(std::make_shared<history::HistoryStoreAccess>(*history::open_history_in_memory()),
                              std::make_shared<app::SettingsStoreAccess>(std::move(store)),
                              std::make_shared<app::DictionaryStoreAccess>(*dictionary::open_dictionary_in_memory()));
}

}  // namespace parlowen::testing
