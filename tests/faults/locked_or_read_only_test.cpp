// The data folder becomes read-only, another process holds the database's
// write lock, or the settings file is replaced by garbage between runs: the
// program keeps running, refuses the write with an error, and loses nothing.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>

#include "faults/child_process.h"
#include "faults/private_mounts.h"
#include "history/history_store.h"
#include "settings/settings_store.h"
#include "support/test_dir.h"

namespace parlowen::testing {
namespace {

namespace fs = std::filesystem;

std::size_t history_rows(history::HistoryStore& store) {
  const auto listed = store.list_history_entries();
  return listed ? listed->size() : 0;
}

TEST(ReadOnlyDataFolder, WritesFailAndTheSavedDataStays) {
  if (!private_mounts_available()) GTEST_SKIP() << "cannot mount here (needs root or user namespaces)";
  TempDir dir;
  TmpfsMount data(dir / "data", 4 << 20);
  ASSERT_TRUE(data.mounted());
  {
    auto settings = settings::load_settings(dir / "data" / "settings.json");
    ASSERT_TRUE(settings.update_hotkey("Ctrl+Alt+K").has_value());
    auto history = history::open_history(dir / "data" / "history.sqlite3");
    ASSERT_TRUE(history.has_value());
    ASSERT_TRUE((*history)->insert_history("前の口述", 1).has_value());
  }
  const std::string settings_text = read_test_file(dir / "data" / "settings.json");
  ASSERT_TRUE(data.set_read_only(true));

  // A start on the read-only folder: the saved record is read, a change is refused.
  auto settings = settings::load_settings(dir / "data" / "settings.json");
  EXPECT_EQ(settings.settings_snapshot().hotkey, "Ctrl+Alt+K");
  EXPECT_FALSE(settings.update_hotkey("Ctrl+Alt+J").has_value());
  EXPECT_EQ(settings.settings_snapshot().hotkey, "Ctrl+Alt+K");
  EXPECT_EQ(read_test_file(dir / "data" / "settings.json"), settings_text);

  auto history = history::open_history_or_in_memory(dir / "data" / "history.sqlite3");
  ASSERT_NE(history, nullptr);
  EXPECT_FALSE(history->insert_history("新しい口述", 2).has_value() && history->persistent());

  // A first start on a read-only folder runs on the defaults without a file.
  ASSERT_TRUE(data.set_read_only(false));
  fs::create_directories(dir / "data" / "empty");
  ASSERT_TRUE(data.set_read_only(true));
  auto fresh = settings::load_settings(dir / "data" / "empty" / "settings.json");
  EXPECT_FALSE(fresh.persist());
  EXPECT_TRUE(fresh.update_hotkey("Ctrl+Alt+J").has_value());  // in memory only
  EXPECT_FALSE(fs::exists(dir / "data" / "empty" / "settings.json"));

  ASSERT_TRUE(data.set_read_only(false));
  auto reopened = history::open_history(dir / "data" / "history.sqlite3");
  ASSERT_TRUE(reopened.has_value());
  const auto listed = (*reopened)->list_history_entries();
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().raw_transcript, "前の口述");
}

TEST(LockedDatabase, AWriteWaitsThenFailsAndWorksOnceReleased) {
  TempDir dir;
  const fs::path file = dir / "history.sqlite3";
  auto store = history::open_history(file);
  ASSERT_TRUE(store.has_value());
  ASSERT_TRUE((*store)->insert_history("前の口述", 1).has_value());

  Signal locked;
  Child holder([&] {
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) ::_exit(1);
    if (sqlite3_exec(db, "BEGIN EXCLUSIVE; DELETE FROM history;", nullptr, nullptr, nullptr) != SQLITE_OK) ::_exit(1);
    locked.send();
    ::pause();  // holds the write lock until killed
  });
  ASSERT_TRUE(holder.started());
  ASSERT_TRUE(locked.wait());

  // The busy timeout runs out and the write is refused; the reader sees the committed rows.
  const auto refused = (*store)->insert_history("ロック中の口述", 2);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(history::display_text(refused.error()).find("locked"), std::string::npos)
      << history::display_text(refused.error());

  holder.kill();  // the holder's uncommitted delete goes with it
  ASSERT_TRUE((*store)->insert_history("解放後の口述", 3).has_value());
  EXPECT_EQ(history_rows(**store), 2u);
}

TEST(GarbageSettingsFile, TheNextStartRunsOnDefaultsAndKeepsTheFile) {
  TempDir dir;
  const fs::path file = dir / "settings.json";
  {
    auto store = settings::load_settings(file);
    ASSERT_TRUE(store.update_hotkey("Ctrl+Alt+K").has_value());
  }
  const std::vector<std::string> garbage = {
      std::string("\x00\x01\xff\xfe garbage", 13), "{\"hotkey\": ", "{\"auto_stop_silence_ms\": 1e400}", "", "[]",
      "{\"hotkey\": \"Ctrl+Alt+K\"} trailing"};
  for (const auto& bytes : garbage) {
    SCOPED_TRACE(::testing::PrintToString(bytes));
    write_test_file(file, bytes);
    auto store = settings::load_settings(file);
    EXPECT_FALSE(store.persist());
    EXPECT_EQ(store.settings_snapshot(), settings::Settings{});
    ASSERT_TRUE(store.update_hotkey("Ctrl+Alt+J").has_value());  // a change still works, in memory
    EXPECT_EQ(read_test_file(file), bytes);  // the user's file is never overwritten
  }
}

}  // namespace
}  // namespace parlowen::testing
