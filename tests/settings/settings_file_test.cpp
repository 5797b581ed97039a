// Reading and writing settings.json, through load_settings as start-up does.
#include "settings/settings.h"

#include <gtest/gtest.h>

#include "settings/settings_store.h"
#include "support/expected.h"
#include "support/test_dir.h"

namespace parlowen::settings {
namespace {

using testing::LogCapture;
using testing::read_test_file;
using testing::TempDir;
using testing::write_test_file;

constexpr std::string_view kDefaultFile =
    "{\n"
    "  \"hotkey\": \"Ctrl+Shift+Space\",\n"
    "  \"hotkey_mode\": \"toggle\",\n"
    "  \"microphone_name\": null,\n"
    "  \"auto_stop_enabled\": false,\n"
    "  \"auto_stop_silence_ms\": 1500,\n"
    "  \"formatting_enabled\": true,\n"
    "  \"dictionary_enabled\": true,\n"
    "  \"first_run_guide_shown\": false,\n"
    "  \"llm_formatting_enabled\": false,\n"
    "  \"llm_model_downloaded\": false,\n"
    "  \"autostart_enabled\": true,\n"
    "  \"sound_enabled\": true,\n"
    "  \"edit_prompt_enabled\": true,\n"
    "  \"edit_prompt_pill_enabled\": true\n"
    "}";

constexpr std::string_view kFallback = "。既定の設定で動かし、ファイルは書き換えません";

TEST(SettingsFile, FirstStartCreatesTheFileWithTheDefaultsExactly) {
  const testing::ScopedUmask umask(022);
  TempDir dir;
  LogCapture log;
  const SettingsStore store = load_settings(dir / "settings.json");
  EXPECT_TRUE(store.persist());
  EXPECT_EQ(store.settings_snapshot(), Settings{});
  EXPECT_EQ(read_test_file(dir / "settings.json"), kDefaultFile);
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.json.tmp"));
  EXPECT_EQ(testing::mode_of(dir / "settings.json"), 0600);
  EXPECT_TRUE(log.lines().empty());
}

struct UnreadableCase {
  const char* name;
  std::string_view bytes;
};
constexpr UnreadableCase kUnreadableCases[] = {
    {"zero bytes", ""},
    {"white space only", " \n\t\r\n"},
    {"key given twice with equal values", R"({"sound_enabled": true, "sound_enabled": true})"},
    {"byte-order mark", "\xEF\xBB\xBF{}"},
    {"mode with a capital letter", R"({"hotkey_mode": "Hold"})"},
    {"null flag", R"({"sound_enabled": null})"},
    {"flag as a number", R"({"formatting_enabled": 1})"},
    {"hotkey as a number", R"({"hotkey": 5})"},
    {"microphone as a flag", R"({"microphone_name": false})"},
    {"negative silence", R"({"auto_stop_silence_ms": -1})"},
    {"silence with a fraction", R"({"auto_stop_silence_ms": 1500.5})"},
    {"silence written 1500.0", R"({"auto_stop_silence_ms": 1500.0})"},
    {"silence with an exponent", R"({"auto_stop_silence_ms": 1e3})"},
    {"silence past 32 bits", R"({"auto_stop_silence_ms": 4294967296})"},
    {"second value after the object", "{}\n{}"},
    {"letter after the object", "{} x"},
    {"array instead of an object", "[]"},
    {"null instead of an object", "null"},
};

TEST(SettingsFile, UnreadableContentRunsOnDefaultsAndLeavesTheFileAlone) {
  for (const UnreadableCase& c : kUnreadableCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_test_file(dir / "settings.json", c.bytes);
    LogCapture log;
    const SettingsStore store = load_settings(dir / "settings.json");
    EXPECT_FALSE(store.persist());
    EXPECT_EQ(store.settings_snapshot(), Settings{});
    EXPECT_EQ(read_test_file(dir / "settings.json"), c.bytes);
    EXPECT_EQ(testing::count_entries(dir.path()), 1u);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.lines()[0].starts_with("設定ファイルの内容を読めません: ")) << log.lines()[0];
    EXPECT_TRUE(log.lines()[0].ends_with(kFallback)) << log.lines()[0];
  }
}

TEST(SettingsFile, UnreadableLineNamesTheProblemAndItsPlace) {
  TempDir dir;
  write_test_file(dir / "settings.json", "{\n  \"hotkey\": \"a\",\n  \"hotkey\": \"a\"\n}");
  LogCapture log;
  (void)load_settings(dir / "settings.json");
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "設定ファイルの内容を読めません: キー \"hotkey\" が二度あります（3 行 3 列）"
                             "。既定の設定で動かし、ファイルは書き換えません"});
}

struct ReadFailureCase {
  const char* name;
  void (*arrange)(const TempDir& dir);
  bool settings_file_exists_after;
};
const ReadFailureCase kReadFailureCases[] = {
    {"bytes that are not UTF-8",
     [](const TempDir& dir) { write_test_file(dir / "settings.json", "{\"hotkey\": \"\xFF\"}"); }, true},
    {"a folder in place of the file",
     [](const TempDir& dir) { std::filesystem::create_directory(dir / "settings.json"); }, true},
    {"missing file that cannot be created",
     [](const TempDir& dir) { std::filesystem::create_directory(dir / "settings.json.tmp"); }, false},
};

TEST(SettingsFile, ReadWriteFailureRunsOnDefaultsWithoutWriting) {
  for (const ReadFailureCase& c : kReadFailureCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.arrange(dir);
    LogCapture log;
    const SettingsStore store = load_settings(dir / "settings.json");
    EXPECT_FALSE(store.persist());
    EXPECT_EQ(store.settings_snapshot(), Settings{});
    EXPECT_EQ(std::filesystem::exists(dir / "settings.json"), c.settings_file_exists_after);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.lines()[0].starts_with("設定ファイルを読み書きできません: ")) << log.lines()[0];
    EXPECT_TRUE(log.lines()[0].ends_with(kFallback)) << log.lines()[0];
  }
}

TEST(SettingsFile, AcceptedFilesAreReadAsTheyAreAndNotRewritten) {
  struct Case {
    const char* name;
    std::string_view bytes;
    Settings want;
  };
  Settings sound_off;
  sound_off.sound_enabled = false;
  Settings odd_values;
  odd_values.auto_stop_silence_ms = 1234;
  odd_values.hotkey = "";
  odd_values.microphone_name = "ない装置";
  Settings largest;
  largest.auto_stop_silence_ms = 4294967295;
  const Case cases[] = {
      {"empty object", "{}", Settings{}},
      {"unknown keys with any value", R"({"extra": {"a": [1, {"b": null}]}, "sound_enabled": false, "x": 1.5})",
       sound_off},
      {"values outside what updates allow", R"({"auto_stop_silence_ms": 1234, "hotkey": "",)"
                                            R"( "microphone_name": "ない装置"})",
       odd_values},
      {"largest silence, surrounded by white space", " \r\n\t{\"auto_stop_silence_ms\": 4294967295}\n\n", largest},
      {"explicit null microphone", R"({"microphone_name": null})", Settings{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_test_file(dir / "settings.json", c.bytes);
    const SettingsStore store = load_settings(dir / "settings.json");
    EXPECT_TRUE(store.persist());
    EXPECT_EQ(store.settings_snapshot(), c.want);
    EXPECT_EQ(read_test_file(dir / "settings.json"), c.bytes);
  }
}

// Also the user's alone from then on, when an earlier version wrote it 0644.
TEST(SettingsFile, FirstSavedChangeWritesAllKeysAndDropsUnknownOnes) {
  const testing::ScopedUmask umask(022);
  TempDir dir;
  write_test_file(dir / "settings.json", R"({"extra": {"nested": true}})");
  SettingsStore store = load_settings(dir / "settings.json");
  ASSERT_OK(store.update_auto_stop_enabled(true));
  std::string want(kDefaultFile);
  constexpr std::string_view kOff = "\"auto_stop_enabled\": false";
  want.replace(want.find(kOff), kOff.size(), "\"auto_stop_enabled\": true");
  EXPECT_EQ(read_test_file(dir / "settings.json"), want);
  EXPECT_EQ(testing::mode_of(dir / "settings.json"), 0600);
}

TEST(SettingsFile, EveryFieldRoundTripsAndTextsAreEscapedOnlyWhereJsonNeeds) {
  const Settings all_changed{
      .hotkey = "Ctrl+Alt+\\",
      .hotkey_mode = HotkeyMode::Hold,
      .microphone_name = "USB マイク \"2\"\x01",
      .auto_stop_enabled = true,
      .auto_stop_silence_ms = 3000,
      .formatting_enabled = false,
      .dictionary_enabled = false,
      .first_run_guide_shown = true,
      .llm_formatting_enabled = true,
      .llm_model_downloaded = true,
      .autostart_enabled = false,
      .sound_enabled = false,
      .edit_prompt_enabled = false,
      .edit_prompt_pill_enabled = false,
  };
  const auto text = serialize_settings(all_changed);
  ASSERT_OK(text);
  EXPECT_NE(text->find(R"("hotkey": "Ctrl+Alt+\\",)"), std::string::npos) << *text;
  EXPECT_NE(text->find(R"("microphone_name": "USB マイク \"2\"\u0001",)"), std::string::npos) << *text;
  EXPECT_NE(text->find(R"("hotkey_mode": "hold",)"), std::string::npos) << *text;
  const auto back = parse_settings(*text);
  ASSERT_OK(back);
  EXPECT_EQ(*back, all_changed);
}

TEST(SettingsFile, FailedSaveKeepsTheOldFileAndLeavesNoTemporary) {
  struct Case {
    const char* name;
    const char* in_the_way;  // a non-empty folder created at this name
    const char* want;
  };
  const Case cases[] = {
      {"folder at the temporary", "settings.json.tmp",
       "設定ファイルを読み書きできません: 一時ファイルを作成できませんでした"},
      {"folder at the settings file", "settings.json",
       "設定ファイルを読み書きできません: ファイルを置き換えられませんでした"},
  };
  Settings changed;
  changed.sound_enabled = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::filesystem::create_directories(dir / c.in_the_way / "child");
    const auto saved = save_settings(dir / "settings.json", changed);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(display_text(saved.error()), c.want);
    EXPECT_TRUE(std::filesystem::is_directory(dir / c.in_the_way / "child"));
    EXPECT_EQ(testing::count_entries(dir.path()), 1u) << "temporary left behind";
  }
}

TEST(SettingsFile, TextThatIsNotUtf8CannotBeSaved) {
  TempDir dir;
  Settings bad;
  bad.microphone_name = "\xFF";
  const auto saved = save_settings(dir / "settings.json", bad);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind, SettingsErrorKind::ReadWrite);
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.json"));
}

}  // namespace
}  // namespace parlowen::settings
