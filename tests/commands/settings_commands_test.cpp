// get_settings and the setters.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <filesystem>

#include <fmt/format.h>

#include "commands/command_fixture.h"
#include "fakes/fake_disk_space_probe.h"

namespace parlowen::commands {
namespace {

using ::testing::ElementsAre;
using nlohmann::json;
using parlowen::testing::CommandFixture;
using parlowen::testing::LogCapture;
using parlowen::testing::outcome;

// A store whose file cannot be written: its folder is a regular file.
void break_settings_file(CommandFixture& f, const settings::Settings& initial = {}) {
  parlowen::testing::write_test_file(f.dir / "blocker", "x");
  f.use_store(initial, f.dir / "blocker" / "settings.json");
}

TEST(GetSettings, AnswersTheWholeViewInItsKeyOrder) {
  settings::Settings s;
  s.hotkey = "Ctrl+Alt+K";
  s.hotkey_mode = settings::HotkeyMode::Hold;
  s.microphone_name = "USB Mic";
  s.auto_stop_enabled = true;
  s.auto_stop_silence_ms = 2500;
  s.autostart_enabled = false;
  s.edit_prompt_pill_enabled = false;
  CommandFixture f(s);
  f.audio->devices = std::vector<std::string>{"Built-in", "USB Mic"};
  f.add_hotkey("Ctrl+Alt+K");

  const auto answer = f.call("get_settings");
  EXPECT_EQ(outcome(answer),
            "ok {\"hotkey\":\"Ctrl+Alt+K\",\"hotkeyActive\":true,\"hotkeyPaused\":false,\"hotkeyMode\":\"hold\","
            "\"microphone\":{\"selected\":\"USB Mic\",\"devices\":[\"Built-in\",\"USB Mic\"],\"listingFailed\":false,"
            "\"selectedMissing\":false},\"autoStopEnabled\":true,\"autoStopSilenceMs\":2500,"
            "\"llmFormattingEnabled\":false,\"llmModelReady\":false,\"llmAvailable\":false,\"autostartEnabled\":false,"
            "\"soundEnabled\":true,\"editPromptEnabled\":true,\"editPromptPillEnabled\":false}");
}

TEST(GetSettings, ShowsStoredValuesAsThePageNeedsThem) {
  struct Case {
    const char* name;
    std::string hotkey;
    std::uint32_t silence_ms;
    std::optional<std::string> microphone;
    std::optional<std::string> listing_failure;
    const char* want_hotkey;
    std::uint32_t want_ms;
    const char* want_microphone;
  };
  const Case cases[] = {
      {"short silence", "Ctrl+Shift+Space", 500, std::nullopt, std::nullopt, "Ctrl+Shift+Space", 1000,
       R"({"selected":null,"devices":["Mic"],"listingFailed":false,"selectedMissing":false})"},
      {"long silence, unreadable hotkey", "Ctrl+Nothing", 4000, "", std::nullopt, "Ctrl+Shift+Space", 3000,
       R"({"selected":null,"devices":["Mic"],"listingFailed":false,"selectedMissing":false})"},
      {"odd silence, absent device", "Alt+F5", 1200, "Gone", std::nullopt, "Alt+F5", 1200,
       R"({"selected":"Gone","devices":["Mic"],"listingFailed":false,"selectedMissing":true})"},
      {"listing failed", "Alt+F5", 1000, "Gone", "no sound server", "Alt+F5", 1000,
       R"({"selected":"Gone","devices":[],"listingFailed":true,"selectedMissing":false})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings::Settings s;
    s.hotkey = c.hotkey;
    s.auto_stop_silence_ms = c.silence_ms;
    s.microphone_name = c.microphone;
    CommandFixture f(s);
    f.audio->devices = std::vector<std::string>{"Mic"};
    if (c.listing_failure) f.audio->devices = std::unexpected(audio::RecorderError::open_failed(*c.listing_failure));
    LogCapture log;
    const auto answer = f.call("get_settings");
    ASSERT_TRUE(answer.ok) << outcome(answer);
    EXPECT_EQ(answer.value["hotkey"], c.want_hotkey);
    EXPECT_EQ(answer.value["autoStopSilenceMs"], c.want_ms);
    EXPECT_EQ(answer.value["microphone"].dump(), c.want_microphone);
    EXPECT_EQ(log.contains("マイクを開けません: no sound server"), c.listing_failure.has_value());
    EXPECT_EQ(f.store->settings_snapshot().hotkey, c.hotkey);  // shown, never rewritten
  }
}

TEST(GetSettings, HotkeyActiveFollowsRegistrationOrPause) {
  struct Case {
    const char* name;
    bool engine, held_by_other, paused;
    bool want_active, want_paused;
  };
  const Case cases[] = {
      {"no engine", false, false, false, false, false},
      {"registered", true, false, false, true, false},
      {"held by another program", true, true, false, false, false},
      {"paused", true, false, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandFixture f;
    if (c.engine) {
      auto shortcuts = f.add_hotkey();
      if (c.held_by_other) {
        shortcuts->held_by_other = {*hotkey::parse_accelerator("Ctrl+Shift+Space")};
        hotkey::unregister_hotkey(*f.hotkey_state, *shortcuts);
        EXPECT_FALSE(hotkey::reregister_hotkey(*f.hotkey_state, *shortcuts));
      }
      if (c.paused) (void)hotkey::apply_hotkey_paused(*f.hotkey_state, *shortcuts, true, {});
    }
    const auto answer = f.call("get_settings");
    EXPECT_EQ(answer.value["hotkeyActive"], c.want_active);
    EXPECT_EQ(answer.value["hotkeyPaused"], c.want_paused);
  }
}

// Pausing and resuming change both flags at once; a view that read them one
// at a time could catch the hotkey between the two and show it off.
TEST(GetSettings, AHotkeyBeingPausedAndResumedAlwaysShowsActive) {
  CommandFixture f;
  auto shortcuts = f.add_hotkey();
  std::atomic<bool> stop{false};
  std::thread toggler([&] {
    for (bool pause = true; !stop.load(); pause = !pause)
      (void)hotkey::apply_hotkey_paused(*f.hotkey_state, *shortcuts, pause, {});
  });
  int shown_off = 0;
  for (int i = 0; i < 300; ++i) shown_off += f.call("get_settings").value["hotkeyActive"] != true;
  stop = true;
  toggler.join();
  EXPECT_EQ(shown_off, 0);
}

std::shared_ptr<llm_model::LlmRuntime> llm_runtime(const std::filesystem::path& data_folder) {
  llm_model::LlmConfig config;
  config.model = llm_model::ModelSource{"model.gguf", "http://127.0.0.1:9/m", "00", 5};
  auto control = std::make_shared<llm_server::LlmServerControl>(llm_server::Launcher{}, nullptr,
                                                                std::make_shared<parlowen::testing::FakeClock>());
  return std::make_shared<llm_model::LlmRuntime>(config, data_folder, control,
                                                 std::make_shared<parlowen::testing::FakeDiskSpaceProbe>());
}

TEST(GetSettings, TheModelIsReadyWhenDownloadedAndItsFileIsThere) {
  struct Case {
    bool downloaded, file_present, want_ready;
  };
  for (const Case c : {Case{true, true, true}, Case{true, false, false}, Case{false, true, false}}) {
    SCOPED_TRACE(::testing::Message() << c.downloaded << c.file_present);
    settings::Settings s;
    s.llm_model_downloaded = c.downloaded;
    CommandFixture f(s);
    if (c.file_present) parlowen::testing::write_test_file(f.dir / "data" / "llm" / "model.gguf", "12345");
    f.fake.records->put(llm_runtime(f.dir / "data"));
    const auto answer = f.call("get_settings");
    EXPECT_EQ(answer.value["llmAvailable"], true);
    EXPECT_EQ(answer.value["llmModelReady"], c.want_ready);
  }
}

TEST(SetLlmFormattingEnabled, SavesWithoutAModelAndLeavesTheServerToTheJob) {
  CommandFixture f;
  f.fake.records->put(llm_runtime(f.dir / "data"));
  EXPECT_EQ(outcome(f.call("set_llm_formatting_enabled", json{{"enabled", true}})), "ok null");
  EXPECT_TRUE(f.store->settings_snapshot().llm_formatting_enabled);
  f.runtime->shutdown();  // lets the detached job finish
  EXPECT_EQ(f.fake.records->get<llm_model::LlmRuntime>()->control().state(), llm_server::LlmServerState::Stopped);
}

TEST(GetSettings, AFaultInTheDeviceListingAnswersSettings) {
  CommandFixture f;
  f.audio->list_fault = "pool gone";
  LogCapture log;
  EXPECT_EQ(outcome(f.call("get_settings")), "error \"settings\"");
  EXPECT_THAT(log.lines(), ElementsAre("マイクの一覧の取得が異常終了しました: pool gone"));
}

struct SwitchCase {
  const char* command;
  bool settings::Settings::*field;
};
const SwitchCase kSwitches[] = {
    {"set_sound_enabled", &settings::Settings::sound_enabled},
    {"set_formatting_enabled", &settings::Settings::formatting_enabled},
    {"set_dictionary_enabled", &settings::Settings::dictionary_enabled},
    {"set_auto_stop_enabled", &settings::Settings::auto_stop_enabled},
    {"set_edit_prompt_enabled", &settings::Settings::edit_prompt_enabled},
    {"set_edit_prompt_pill_enabled", &settings::Settings::edit_prompt_pill_enabled},
    {"set_autostart_enabled", &settings::Settings::autostart_enabled},
    {"set_llm_formatting_enabled", &settings::Settings::llm_formatting_enabled},
};

TEST(Setters, SaveTheirSettingAndSkipTheFileWhenNothingChanges) {
  for (const SwitchCase& c : kSwitches) {
    SCOPED_TRACE(c.command);
    CommandFixture f;
    const bool current = settings::Settings{}.*c.field;

    EXPECT_EQ(outcome(f.call(c.command, json{{"enabled", current}})), "ok null");
    EXPECT_FALSE(std::filesystem::exists(f.settings_file()));

    EXPECT_EQ(outcome(f.call(c.command, json{{"enabled", !current}})), "ok null");
    EXPECT_EQ(f.store->settings_snapshot().*c.field, !current);
    const auto saved = settings::read_settings_file(f.settings_file());
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ((*saved).*c.field, !current);

    EXPECT_EQ(f.call(c.command, json{{"enabled", "yes"}}).value,
              fmt::format("argument `enabled` of command {} must be a boolean", c.command));
  }
}

TEST(Setters, AFailedSaveAnswersSettingsAndKeepsTheOldValue) {
  for (const SwitchCase& c : kSwitches) {
    SCOPED_TRACE(c.command);
    CommandFixture f;
    break_settings_file(f);
    const bool current = settings::Settings{}.*c.field;
    LogCapture log;
    EXPECT_EQ(outcome(f.call(c.command, json{{"enabled", !current}})), "error \"settings\"");
    EXPECT_EQ(f.store->settings_snapshot().*c.field, current);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.lines()[0].starts_with("設定ファイルを読み書きできません: ")) << log.lines()[0];
  }
  CommandFixture f;
  EXPECT_EQ(f.call("set_sound_enabled", json{{"enabled", false}}).ok, true);
  f.fake.records = std::make_shared<app::Records>();
  f.app = f.fake.handle(f.runtime);
  EXPECT_EQ(f.call("set_sound_enabled", json{{"enabled", true}}).value,
            "command set_sound_enabled needs `home`, which the program has not set up");
}

TEST(Setters, AStoreThatMayNotWriteChangesOnlyMemory) {
  CommandFixture f;
  f.use_store({}, f.settings_file(), /*persist=*/false);
  EXPECT_EQ(outcome(f.call("set_sound_enabled", json{{"enabled", false}})), "ok null");
  EXPECT_FALSE(f.store->settings_snapshot().sound_enabled);
  EXPECT_FALSE(std::filesystem::exists(f.settings_file()));
}

TEST(SetAutoStopSilenceMs, AcceptsOnlyTheFiveLengths) {
  CommandFixture f;
  for (const std::uint32_t ms : {1000u, 1500u, 2000u, 2500u, 3000u}) {
    EXPECT_EQ(outcome(f.call("set_auto_stop_silence_ms", json{{"milliseconds", ms}})), "ok null") << ms;
    EXPECT_EQ(f.store->settings_snapshot().auto_stop_silence_ms, ms);
  }
  for (const std::uint32_t ms : {999u, 1200u, 3001u, 3500u, 0u}) {
    LogCapture log;
    EXPECT_EQ(outcome(f.call("set_auto_stop_silence_ms", json{{"milliseconds", ms}})), "error \"invalid\"") << ms;
    EXPECT_THAT(log.lines(), ElementsAre(fmt::format("設定として書けない値です: 自動停止の無音の長さ {}ms", ms)));
    EXPECT_EQ(f.store->settings_snapshot().auto_stop_silence_ms, 3000u);
  }
  EXPECT_FALSE(f.call("set_auto_stop_silence_ms", json{{"milliseconds", -1000}}).ok);

  break_settings_file(f);
  LogCapture log;
  EXPECT_EQ(outcome(f.call("set_auto_stop_silence_ms", json{{"milliseconds", 2000}})), "error \"settings\"");
}

TEST(SetAutostartEnabled, BringsTheLoginEntryInLineAfterTheSave) {
  CommandFixture f;
  f.fake.autostart->enabled = false;
  // Same value as the setting: no file write, but the entry still follows.
  EXPECT_EQ(outcome(f.call("set_autostart_enabled", json{{"enabled", true}})), "ok null");
  EXPECT_FALSE(std::filesystem::exists(f.settings_file()));
  EXPECT_TRUE(f.fake.autostart->enabled);

  f.fake.autostart->write_failure = "read-only folder";
  LogCapture log;
  EXPECT_EQ(outcome(f.call("set_autostart_enabled", json{{"enabled", false}})), "error \"autostart\"");
  EXPECT_THAT(log.lines(), ElementsAre("自動起動の登録を変えられません: read-only folder"));
  EXPECT_FALSE(f.store->settings_snapshot().autostart_enabled);  // saved all the same

  break_settings_file(f);
  const int writes = f.fake.autostart->writes;
  EXPECT_EQ(outcome(f.call("set_autostart_enabled", json{{"enabled", false}})), "error \"settings\"");
  EXPECT_EQ(f.fake.autostart->writes, writes);
}

TEST(SetHotkeyMode, SavesTheModeAndTellsTheHomeScreen) {
  CommandFixture f;
  EXPECT_EQ(outcome(f.call("set_hotkey_mode", json{{"mode", "hold"}})), "ok null");
  EXPECT_EQ(f.store->settings_snapshot().hotkey_mode, settings::HotkeyMode::Hold);
  EXPECT_EQ(outcome(f.call("set_hotkey_mode", json{{"mode", "hold"}})), "ok null");  // unchanged, still told
  EXPECT_EQ(f.home_updates(), 2);

  for (const json& bad : {json("Hold"), json("press"), json(1)}) {
    const auto answer = f.call("set_hotkey_mode", json{{"mode", bad}});
    EXPECT_FALSE(answer.ok) << bad;
    EXPECT_TRUE(answer.value.get<std::string>().starts_with("argument `mode` of command set_hotkey_mode"));
  }
  EXPECT_EQ(f.home_updates(), 2);

  f.fake.shell->failing.insert("emit");
  LogCapture log;
  EXPECT_EQ(outcome(f.call("set_hotkey_mode", json{{"mode", "toggle"}})), "ok null");
  EXPECT_THAT(log.lines(), ElementsAre("ホームの更新を知らせられません: emit failed"));

  break_settings_file(f);
  const int before = f.home_updates();
  EXPECT_EQ(outcome(f.call("set_hotkey_mode", json{{"mode", "hold"}})), "error \"settings\"");
  EXPECT_EQ(f.home_updates(), before);
}

}  // namespace
}  // namespace parlowen::commands
