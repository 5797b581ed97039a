// The settings store: updates, validation, save before change, persist flag,
// listener, and the first-run flag.
#include "settings/settings_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "settings/microphone_list.h"
#include "support/expected.h"
#include "support/test_dir.h"

namespace parlowen::settings {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::read_test_file;
using testing::TempDir;
using testing::write_test_file;

// Every save renames a freshly created temporary over the file, so the
// file's inode changes exactly when it was saved.
ino_t inode_of(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

Settings read_back(const std::filesystem::path& path) {
  auto parsed = parse_settings(read_test_file(path));
  EXPECT_TRUE(parsed.has_value()) << display_text(parsed.error());
  return parsed.value_or(Settings{});
}

// A store started on a missing file, so it persists to a file of defaults.
class SettingsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_.set_settings_listener([this] { ++notified_; });
  }
  TempDir dir_;
  const std::filesystem::path file_ = dir_ / "settings.json";
  SettingsStore store_ = load_settings(file_);
  int notified_ = 0;
};

struct UpdateCase {
  const char* name;
  std::expected<void, SettingsError> (*apply)(SettingsStore&);
  void (*change)(Settings&);
};
const UpdateCase kUpdateCases[] = {
    {"hotkey", [](SettingsStore& s) { return s.update_hotkey("Ctrl+Alt+K"); },
     [](Settings& s) { s.hotkey = "Ctrl+Alt+K"; }},
    {"hotkey_mode", [](SettingsStore& s) { return s.update_hotkey_mode(HotkeyMode::Hold); },
     [](Settings& s) { s.hotkey_mode = HotkeyMode::Hold; }},
    {"microphone_name", [](SettingsStore& s) { return s.update_microphone_name("USB マイク"); },
     [](Settings& s) { s.microphone_name = "USB マイク"; }},
    {"auto_stop_enabled", [](SettingsStore& s) { return s.update_auto_stop_enabled(true); },
     [](Settings& s) { s.auto_stop_enabled = true; }},
    {"auto_stop_silence_ms", [](SettingsStore& s) { return s.update_auto_stop_silence_ms(2500); },
     [](Settings& s) { s.auto_stop_silence_ms = 2500; }},
    {"formatting_enabled", [](SettingsStore& s) { return s.update_formatting_enabled(false); },
     [](Settings& s) { s.formatting_enabled = false; }},
    {"dictionary_enabled", [](SettingsStore& s) { return s.update_dictionary_enabled(false); },
     [](Settings& s) { s.dictionary_enabled = false; }},
    {"llm_formatting_enabled", [](SettingsStore& s) { return s.update_llm_formatting_enabled(true); },
     [](Settings& s) { s.llm_formatting_enabled = true; }},
    {"llm_model_downloaded", [](SettingsStore& s) { return s.update_llm_model_downloaded(true); },
     [](Settings& s) { s.llm_model_downloaded = true; }},
    {"autostart_enabled", [](SettingsStore& s) { return s.update_autostart_enabled(false); },
     [](Settings& s) { s.autostart_enabled = false; }},
    {"sound_enabled", [](SettingsStore& s) { return s.update_sound_enabled(false); },
     [](Settings& s) { s.sound_enabled = false; }},
    {"edit_prompt_enabled", [](SettingsStore& s) { return s.update_edit_prompt_enabled(false); },
     [](Settings& s) { s.edit_prompt_enabled = false; }},
    {"edit_prompt_pill_enabled", [](SettingsStore& s) { return s.update_edit_prompt_pill_enabled(false); },
     [](Settings& s) { s.edit_prompt_pill_enabled = false; }},
};

TEST(SettingsStoreUpdates, EachSavesItsOwnFieldOnceAndNotifiesOnce) {
  for (const UpdateCase& c : kUpdateCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    SettingsStore store = load_settings(dir / "settings.json");
    int notified = 0;
    store.set_settings_listener([&] { ++notified; });
    Settings want;
    c.change(want);

    const ino_t before = inode_of(dir / "settings.json");
    ASSERT_OK(c.apply(store));
    EXPECT_EQ(store.settings_snapshot(), want);
    EXPECT_EQ(read_back(dir / "settings.json"), want);
    EXPECT_EQ(notified, 1);
    const ino_t saved = inode_of(dir / "settings.json");
    EXPECT_NE(saved, before);

    // The same value again changes nothing: no save, no listener call.
    ASSERT_OK(c.apply(store));
    EXPECT_EQ(inode_of(dir / "settings.json"), saved);
    EXPECT_EQ(notified, 1);
  }
}

TEST_F(SettingsStoreTest, ValueEqualToTheDefaultTouchesNothing) {
  const std::string bytes = read_test_file(file_);
  const ino_t before = inode_of(file_);
  ASSERT_OK(store_.update_sound_enabled(true));
  ASSERT_OK(store_.update_microphone_name(std::nullopt));
  ASSERT_OK(store_.update_auto_stop_silence_ms(1500));
  EXPECT_EQ(inode_of(file_), before);
  EXPECT_EQ(read_test_file(file_), bytes);
  EXPECT_EQ(notified_, 0);
}

TEST_F(SettingsStoreTest, SilenceLengthOutsideTheFiveValuesIsRefused) {
  for (std::uint32_t ms : {999u, 1001u, 1250u, 3500u, 0u, 4294967295u}) {
    SCOPED_TRACE(ms);
    const auto got = store_.update_auto_stop_silence_ms(ms);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), (SettingsError{SettingsErrorKind::InvalidValue,
                                          "自動停止の無音の長さ " + std::to_string(ms) + "ms"}));
  }
  EXPECT_EQ(display_text(store_.update_auto_stop_silence_ms(1250).error()),
            "設定として書けない値です: 自動停止の無音の長さ 1250ms");
  EXPECT_EQ(store_.settings_snapshot(), Settings{});
  EXPECT_EQ(read_back(file_), Settings{});
  EXPECT_EQ(notified_, 0);

  for (std::uint32_t ms : {1000u, 2500u, 3000u}) {
    SCOPED_TRACE(ms);
    ASSERT_OK(store_.update_auto_stop_silence_ms(ms));
    EXPECT_EQ(read_back(file_).auto_stop_silence_ms, ms);
  }
}

TEST_F(SettingsStoreTest, FailedSaveKeepsTheOldValueAndCallsNoListener) {
  std::filesystem::create_directory(dir_ / "settings.json.tmp");
  const std::string bytes = read_test_file(file_);
  const auto got = store_.update_dictionary_enabled(false);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(display_text(got.error()), "設定ファイルを読み書きできません: 一時ファイルを作成できませんでした");
  EXPECT_TRUE(store_.settings_snapshot().dictionary_enabled);
  EXPECT_EQ(read_test_file(file_), bytes);
  EXPECT_EQ(notified_, 0);
}

TEST_F(SettingsStoreTest, ClearingTheModelFlagsIsOneChange) {
  ASSERT_OK(store_.update_llm_model_downloaded(true));
  notified_ = 0;
  const ino_t before = inode_of(file_);
  ASSERT_OK(store_.clear_llm_model_flags());
  EXPECT_NE(inode_of(file_), before);
  EXPECT_EQ(notified_, 1);
  EXPECT_EQ(read_back(file_), Settings{});

  const ino_t cleared = inode_of(file_);
  ASSERT_OK(store_.clear_llm_model_flags());
  EXPECT_EQ(inode_of(file_), cleared);
  EXPECT_EQ(notified_, 1);
}

TEST_F(SettingsStoreTest, ListenerRunsWithoutLocksAfterMemoryChanged) {
  std::vector<bool> seen;
  store_.set_settings_listener([&] {
    seen.push_back(store_.settings_snapshot().sound_enabled);
    if (seen.size() == 1) ASSERT_OK(store_.update_dictionary_enabled(false));  // an update from inside
  });
  ASSERT_OK(store_.update_sound_enabled(false));
  EXPECT_EQ(seen, (std::vector<bool>{false, false}));
  EXPECT_FALSE(read_back(file_).dictionary_enabled);
  EXPECT_EQ(notified_, 0) << "the first listener was replaced";

  store_.notify_settings_changed();
  EXPECT_EQ(seen.size(), 3u);
}

TEST(SettingsStorePersistOff, ChangesStayInMemoryAndTheFileIsNeverWritten) {
  TempDir dir;
  write_test_file(dir / "settings.json", "{\"sound_enabled\": null}");
  LogCapture log;
  SettingsStore store = load_settings(dir / "settings.json");
  ASSERT_FALSE(store.persist());
  int notified = 0;
  store.set_settings_listener([&] { ++notified; });

  ASSERT_OK(store.update_sound_enabled(false));
  store.mark_first_run_guide_shown();
  EXPECT_FALSE(store.settings_snapshot().sound_enabled);
  EXPECT_TRUE(store.settings_snapshot().first_run_guide_shown);
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(read_test_file(dir / "settings.json"), "{\"sound_enabled\": null}");
  EXPECT_EQ(testing::count_entries(dir.path()), 1u);
  EXPECT_EQ(log.lines().size(), 1u) << "only the start-up line";
}

TEST_F(SettingsStoreTest, FirstRunFlagIsSavedOnceWithoutListener) {
  const ino_t before = inode_of(file_);
  store_.mark_first_run_guide_shown();
  const ino_t saved = inode_of(file_);
  EXPECT_NE(saved, before);
  EXPECT_TRUE(read_back(file_).first_run_guide_shown);

  store_.mark_first_run_guide_shown();
  EXPECT_EQ(inode_of(file_), saved);
  EXPECT_EQ(notified_, 0);
}

TEST_F(SettingsStoreTest, FirstRunFlagSaveFailureIsLoggedAndTheFlagStaysSet) {
  std::filesystem::create_directory(dir_ / "settings.json.tmp");
  LogCapture log;
  store_.mark_first_run_guide_shown();
  EXPECT_TRUE(store_.settings_snapshot().first_run_guide_shown);
  EXPECT_FALSE(read_back(file_).first_run_guide_shown);
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "設定ファイルを読み書きできません: 一時ファイルを作成できませんでした"});
  EXPECT_EQ(notified_, 0);
}

// The first dictation marks the guide shown on the controller thread while
// the page, the tray and the pipeline read the settings. The temporary is a
// FIFO here, so the save hangs opening it until the test reads from it: a
// disk that does not answer. Readers must not wait for it.
TEST_F(SettingsStoreTest, FirstRunFlagSaveBlocksNoReader) {
  const auto temporary = dir_ / "settings.json.tmp";
  ASSERT_EQ(::mkfifo(temporary.c_str(), 0600), 0);
  LogCapture log;
  std::atomic<bool> marked = false;
  std::jthread guide([&] {
    store_.mark_first_run_guide_shown();
    marked = true;
  });
  auto reader = std::async(std::launch::async, [&] {
    while (!store_.settings_snapshot().first_run_guide_shown) std::this_thread::sleep_for(1ms);
  });
  const bool read = reader.wait_for(5s) == std::future_status::ready;
  EXPECT_FALSE(marked) << "the save did not wait for the FIFO";

  // Let the save go on: it writes into the FIFO and fails to sync it.
  const int fifo = ::open(temporary.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fifo, 0);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (char buffer[4096]; !marked && std::chrono::steady_clock::now() < deadline;) {
    (void)::read(fifo, buffer, sizeof buffer);
    std::this_thread::sleep_for(1ms);
  }
  ::close(fifo);
  guide.join();
  EXPECT_TRUE(read) << "a reader waited for the first-run save";
  EXPECT_TRUE(store_.settings_snapshot().first_run_guide_shown);
}

// The first finished dictation marks the guide shown on the controller thread
// while the page or the tray may be changing a setting. Both saves share
// settings.json.tmp: unless they are serialised, one can tear the other's
// temporary, fail its rename, or land an older record last.
TEST(SettingsStoreRace, FirstRunFlagAndUpdatesLeaveTheFileEqualToMemory) {
  constexpr int kRounds = 30;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    TempDir dir;
    SettingsStore store = load_settings(dir / "settings.json");
    std::latch start(3);
    std::jthread guide([&] {
      start.arrive_and_wait();
      store.mark_first_run_guide_shown();
    });
    std::jthread page([&] {
      start.arrive_and_wait();
      for (int i = 0; i < 4; ++i) EXPECT_OK(store.update_sound_enabled(i % 2 == 0 ? false : true));
      EXPECT_OK(store.update_sound_enabled(false));
    });
    std::jthread tray([&] {
      start.arrive_and_wait();
      EXPECT_OK(store.update_microphone_name("マイク " + std::to_string(round)));
    });
    guide.join();
    page.join();
    tray.join();
    const Settings final_settings = store.settings_snapshot();
    EXPECT_TRUE(final_settings.first_run_guide_shown);
    EXPECT_EQ(read_back(dir / "settings.json"), final_settings);
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.json.tmp"));
  }
}

TEST(MicrophoneListJson, KeysInOrderAndAbsentSelectionAsNull) {
  EXPECT_EQ(microphone_list_json({.selected = std::nullopt, .devices = {"内蔵マイク", "USB"}}).dump(),
            R"({"selected":null,"devices":["内蔵マイク","USB"],"listingFailed":false,"selectedMissing":false})");
  EXPECT_EQ(microphone_list_json({.selected = "USB", .devices = {}, .listing_failed = true, .selected_missing = true})
                .dump(),
            R"({"selected":"USB","devices":[],"listingFailed":true,"selectedMissing":true})");
}

}  // namespace
}  // namespace parlowen::settings
