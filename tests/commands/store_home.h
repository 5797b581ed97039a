#pragma once
// A home record over real stores for the command tests: in-memory history and
// dictionary databases and a settings store on a file in a temporary folder,
// registered with a fake application, and a call helper that waits for the
// answer.

#include <memory>
#include <optional>
#include <string_view>

#include <gtest/gtest.h>

#include "app/app_fixture.h"
#include "app/stores.h"
#include "commands/dispatcher.h"
#include "dictionary/store.h"
#include "fakes/fake_responder.h"
#include "history/history_access.h"
#include "history/history_store.h"
#include "home/home_state.h"
#include "settings/settings_store.h"
#include "support/test_dir.h"

namespace parlowen::testing {

struct StoreHome {
  TempDir dir;
  // The settings file lies in `settings_dir`; removing that folder makes
  // every save fail.
  std::filesystem::path settings_dir = dir / "config";
  std::shared_ptr<settings::SettingsStore> settings;
  std::shared_ptr<history::HistoryStore> history = std::shared_ptr<history::HistoryStore>(*history::open_history_in_memory());
  std::shared_ptr<dictionary::DictionaryStore> dictionary =
      std::shared_ptr<dictionary::DictionaryStore>(*dictionary::open_dictionary_in_memory());
  std::shared_ptr<home::HomeState> home;
  FakeApp fake;
  // One runtime for the whole test process: a finished task may still hold
  // the last application handle, and a runtime must not end on its own thread.
  std::shared_ptr<Runtime> runtime = [] {
    static const auto* shared = new std::shared_ptr<Runtime>(std::make_shared<Runtime>(4, 4));
    return *shared;
  }();
  app::AppHandle app = fake.handle(runtime);

  explicit StoreHome(settings::Settings initial = {}) {
    std::filesystem::create_directories(settings_dir);
    settings = std::make_shared<settings::SettingsStore>(settings_dir / "settings.json", initial, true);
    home = home::new_home_state(std::make_shared<history::HistoryStoreAccess>(history),
                                std::make_shared<app::SettingsStoreAccess>(settings),
                                std::make_shared<app::DictionaryStoreAccess>(dictionary));
    fake.records->put(home);
    fake.records->put(settings);
    fake.records->put(history);
    fake.records->put(dictionary);
  }

  // Dispatches through the program's table and waits for the answer.
  FakeResponder::Answer call(std::string_view name, nlohmann::json args = nlohmann::json::object()) {
    auto responder = std::make_shared<FakeResponder>();
    EXPECT_TRUE(commands::dispatch_app_command(app, name, std::move(args), responder)) << name;
    auto answer = responder->wait(std::chrono::seconds(20));
    EXPECT_TRUE(answer.has_value()) << "no answer from " << name;
    return answer.value_or(FakeResponder::Answer{false, "no answer"});
  }
};

// The answer is the error code `code`.
inline void expect_code(const FakeResponder::Answer& a, std::string_view code) {
  EXPECT_FALSE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value, nlohmann::ordered_json(code));
}
inline void expect_null(const FakeResponder::Answer& a) {
  EXPECT_TRUE(a.ok) << a.value.dump();
  EXPECT_TRUE(a.value.is_null()) << a.value.dump();
}

}  // namespace parlowen::testing
