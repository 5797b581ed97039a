// The command table as a whole, and the page's install_update over a
// scripted updater service.

#include <algorithm>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "commands/command_fixture.h"
#include "fakes/fake_updater.h"
#include "update/update_app.h"
#include "update/update_status.h"

namespace parlowen::commands {
namespace {

using testing::outcome;

TEST(CommandTable, HoldsExactlyTheProgramsCommands) {
  const std::set<std::string> want = {
      "app_version", "stop_recording", "open_microphone_settings", "open_third_party_notices",
      "third_party_notices_path", "cancel_llm_model_download", "get_home", "startup_status", "get_settings",
      "set_hotkey_mode", "set_sound_enabled", "set_formatting_enabled", "set_dictionary_enabled",
      "set_auto_stop_enabled", "set_edit_prompt_enabled", "set_edit_prompt_pill_enabled", "set_autostart_enabled",
      "set_llm_formatting_enabled", "set_auto_stop_silence_ms", "set_hotkey", "set_hotkey_paused", "suspend_hotkey",
      "resume_hotkey", "set_microphone", "test_microphone", "download_llm_model", "delete_llm_model",
      "list_dictionary", "add_dictionary_entry", "merge_dictionary_entry", "update_dictionary_entry",
      "delete_dictionary_entry", "set_dictionary_entry_enabled", "find_dictionary_duplicate",
      "import_dictionary_csv", "export_dictionary_csv", "list_history", "delete_history", "clear_history",
      "list_missed_pairs", "register_missed_pair", "delete_missed_pair", "prompt_register", "prompt_dismiss",
      "prompt_hover", "repaste_latest", "install_update", "speech_models_help"};
  ASSERT_EQ(want.size(), 48u);
  std::multiset<std::string> names;
  for (const CommandSpec& spec : app_command_table()) names.emplace(spec.name);
  EXPECT_EQ(names, std::multiset<std::string>(want.begin(), want.end()));
}

TEST(InstallUpdate, AnswersTheRoutinesStopReason) {
  testing::CommandFixture f;
  EXPECT_EQ(outcome(f.call("install_update")), R"(error "unavailable")") << "a build without a feed";

  auto clock = std::make_shared<testing::FakeClock>();
  auto service = std::make_shared<testing::FakeUpdaterService>();  // the re-check finds nothing newer
  auto app = std::make_shared<update::UpdateApp>();
  app->home = f.home;
  app->events = f.fake.shell;
  app->tray = f.tray;
  app->updater = service;
  app->clock = clock;
  app->timer = clock;
  app->spawn_blocking = [](std::function<void()> job) { job(); };
  app->find_controller = [] { return nullptr; };
  app->find_llm = [] { return nullptr; };
  f.fake.records->put(app);

  EXPECT_EQ(outcome(f.call("install_update")), R"(error "unavailable")") << "nothing offered yet";
  f.home->with_update_status([](update::UpdateStatus& s) { s = {update::UpdateKind::Available, "1.4.0", {}}; });
  EXPECT_EQ(outcome(f.call("install_update")), R"(error "gone")");
  EXPECT_EQ(f.home->update_status_snapshot().kind, update::UpdateKind::UpToDate);
  EXPECT_EQ(f.home_updates(), 2);
  service->last_hook = nullptr;  // it holds a copy of the application
}

}  // namespace
}  // namespace parlowen::commands
