#include "history/history_store.h"

#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "dictionary/store.h"
#include "fakes/fake_event_sink.h"
#include "history/history_access.h"
#include "support/expected.h"
#include "support/test_dir.h"

namespace parlowen::history {
namespace {

using parlowen::testing::LogCapture;
using parlowen::testing::TempDir;

// Runs a query on `db` and answers its first column of the first row as
// text (integers written in decimal), or "<none>" when there is no row.
std::string query_text(sqlite::Database& db, std::string_view sql) {
  auto st = db.prepare(sql);
  EXPECT_TRUE(st.has_value()) << sql;
  if (!st) return "<error>";
  auto row = st->step();
  EXPECT_TRUE(row.has_value()) << sql;
  if (!row || !*row) return "<none>";
  switch (st->column_type(0)) {
    case sqlite::ColumnType::Integer: return std::to_string(*st->column_int64(0));
    case sqlite::ColumnType::Text: return *st->column_text(0);
    case sqlite::ColumnType::Null: return "<null>";
    default: return "<other>";
  }
}

std::vector<std::int64_t> ids_of(const std::vector<HistoryEntry>& entries) {
  std::vector<std::int64_t> ids;
  for (const HistoryEntry& e : entries) ids.push_back(e.id);
  return ids;
}

// A store on a fresh file, plus a second connection to the same file for
// looking at raw rows, writing values the program never writes, and making
// the store fail.
class HistoryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = open_history(dir_ / "history.sqlite3");
    ASSERT_OK(s);
    store_ = std::move(*s);
    auto raw = sqlite::Database::open(dir_ / "history.sqlite3", sqlite::OpenMode::ReadWrite);
    ASSERT_OK(raw);
    raw_ = std::make_unique<sqlite::Database>(std::move(*raw));
  }

  std::int64_t insert(std::string_view raw, std::int64_t at = 1000) {
    auto id = store_->insert_history(raw, at);
    EXPECT_TRUE(id.has_value()) << display_text(id.error());
    return id.value_or(-1);
  }
  void raw_exec(const std::string& sql) { ASSERT_OK(raw_->exec(sql)); }
  std::string raw_text(std::string_view sql) { return query_text(*raw_, sql); }

  TempDir dir_;
  std::unique_ptr<HistoryStore> store_;
  std::unique_ptr<sqlite::Database> raw_;
};

TEST_F(HistoryStoreTest, ConnectionSettings) {
  EXPECT_TRUE(store_->persistent());
  auto locked = store_->lock_connection();
  EXPECT_EQ(query_text(locked.connection(), "PRAGMA synchronous"), "2");  // FULL
  EXPECT_EQ(query_text(locked.connection(), "PRAGMA busy_timeout"), "5000");
  EXPECT_EQ(query_text(locked.connection(), "PRAGMA journal_mode"), "delete");
}

constexpr std::string_view kColumns =
    "SELECT group_concat(name || ' ' || type || ' ' || \"notnull\" || ' ' || ifnull(dflt_value, '-'), ', ') "
    "FROM pragma_table_info('history')";

TEST(HistoryStoreOpen, CreatesAndMigratesTheHistoryTable) {
  constexpr std::string_view kAllColumns =
      "id INTEGER 0 -, raw_transcript TEXT 1 -, formatted_transcript TEXT 1 -, created_at_ms INTEGER 1 -, "
      "outcome TEXT 1 -, removed_ranges TEXT 1 '[]', dictionary_applied_transcript TEXT 1 ''";
  constexpr std::string_view kFiveColumns =
      "CREATE TABLE history (id INTEGER PRIMARY KEY AUTOINCREMENT, raw_transcript TEXT NOT NULL, "
      "formatted_transcript TEXT NOT NULL, created_at_ms INTEGER NOT NULL, outcome TEXT NOT NULL);"
      "INSERT INTO history (raw_transcript, formatted_transcript, created_at_ms, outcome) "
      "VALUES ('生', '整形', 5, 'pasted');";
  struct Case {
    const char* name;
    std::string before;          // SQL run on the file before opening it
    std::string want_ranges;     // the old row's removed_ranges afterwards
    std::string want_applied;    // the old row's dictionary_applied_transcript afterwards
  };
  const Case cases[] = {
      {"new file", "", "<none>", "<none>"},
      {"five columns with a row", std::string(kFiveColumns), "[]", "生"},
      {"only removed_ranges",
       std::string(kFiveColumns) + "ALTER TABLE history ADD COLUMN removed_ranges TEXT NOT NULL DEFAULT '[]';"
                                   "UPDATE history SET removed_ranges = '[[0,1]]';",
       "[[0,1]]", "生"},
      {"both columns already",
       std::string(kFiveColumns) +
           "ALTER TABLE history ADD COLUMN removed_ranges TEXT NOT NULL DEFAULT '[]';"
           "ALTER TABLE history ADD COLUMN dictionary_applied_transcript TEXT NOT NULL DEFAULT '';"
           "UPDATE history SET dictionary_applied_transcript = '辞書';",
       "[]", "辞書"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto raw = sqlite::Database::open(dir / "history.sqlite3", sqlite::OpenMode::ReadWriteCreate);
    ASSERT_OK(raw);
    if (!c.before.empty()) ASSERT_OK(raw->exec(c.before));
    auto store = open_history(dir / "history.sqlite3");
    ASSERT_OK(store);
    EXPECT_EQ(query_text(*raw, kColumns), kAllColumns);
    EXPECT_EQ(query_text(*raw, "SELECT removed_ranges FROM history"), c.want_ranges);
    EXPECT_EQ(query_text(*raw, "SELECT dictionary_applied_transcript FROM history"), c.want_applied);
    EXPECT_EQ(query_text(*raw, "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master "
                               "WHERE type = 'table' AND name LIKE '%edit_prompts' ORDER BY name)"),
              "dismissed_edit_prompts,missed_edit_prompts");
    // Opening again changes nothing.
    ASSERT_OK(open_history(dir / "history.sqlite3"));
    EXPECT_EQ(query_text(*raw, kColumns), kAllColumns);
  }
}

TEST(HistoryStoreOpen, FailedMigrationLeavesTheTableAsItWas) {
  TempDir dir;
  auto raw = sqlite::Database::open(dir / "history.sqlite3", sqlite::OpenMode::ReadWriteCreate);
  ASSERT_OK(raw);
  // The copy into the new column fails on a row whose raw transcript is NULL.
  ASSERT_OK(raw->exec(
      "CREATE TABLE history (id INTEGER PRIMARY KEY AUTOINCREMENT, raw_transcript TEXT, "
      "formatted_transcript TEXT NOT NULL, created_at_ms INTEGER NOT NULL, outcome TEXT NOT NULL, "
      "removed_ranges TEXT NOT NULL DEFAULT '[]');"
      "INSERT INTO history (raw_transcript, formatted_transcript, created_at_ms, outcome) VALUES (NULL, '', 1, 'saved');"));
  auto store = open_history(dir / "history.sqlite3");
  ASSERT_FALSE(store.has_value());
  EXPECT_TRUE(display_text(store.error()).starts_with("履歴を操作できません: "));
  EXPECT_EQ(query_text(*raw, "SELECT count(*) FROM pragma_table_info('history')"), "6");
  EXPECT_TRUE(raw->is_autocommit());
  ASSERT_OK(raw->exec("DROP TABLE history"));  // the failed opening keeps no lock on the file
}

TEST(HistoryStoreOpen, FallsBackToMemoryWhenTheFileCannotBeOpened) {
  TempDir dir;
  parlowen::testing::write_test_file(dir / "file", "x");
  const auto path = dir / "file" / "history.sqlite3";
  EXPECT_FALSE(open_history(path).has_value());

  LogCapture log;
  std::unique_ptr<HistoryStore> store = open_history_or_in_memory(path);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.lines()[0].starts_with("履歴を操作できません: ")) << log.lines()[0];
  EXPECT_TRUE(log.lines()[0].ends_with("。この実行の間だけ履歴をメモリに持ちます")) << log.lines()[0];
  EXPECT_FALSE(store->persistent());

  // Every operation works for the run.
  auto first = store->insert_history("一", 1);
  ASSERT_OK(first);
  auto second = store->insert_history("二", 2);
  ASSERT_OK(second);
  ASSERT_OK(store->update_history_transcripts(*second, "二", "二。", std::vector<RemovedRange>{{0, 1}}));
  ASSERT_OK(store->set_history_outcome(*second, Outcome::Pasted));
  ASSERT_OK(store->delete_history_entry(*first));
  auto latest = store->latest_history_entry();
  ASSERT_OK(latest);
  ASSERT_TRUE(latest->has_value());
  EXPECT_EQ((*latest)->formatted_transcript, "二。");
  EXPECT_EQ((*latest)->outcome, Outcome::Pasted);
  ASSERT_OK(store->record_missed_edit_prompt("a", "b", "a", "b", 3));
  ASSERT_OK(store->dismiss_edit_prompt("a", "b", 3));
  EXPECT_EQ(store->list_missed_edit_prompts()->size(), 1u);
  EXPECT_TRUE(*store->is_edit_prompt_dismissed("a", "b"));
  ASSERT_OK(store->clear_history_tables());
  EXPECT_TRUE(store->list_history_entries()->empty());
  EXPECT_EQ(parlowen::testing::count_entries(dir.path()), 1u);  // only the file in the way

  // A usable path still gets the file store.
  LogCapture quiet;
  EXPECT_TRUE(open_history_or_in_memory(dir / "history.sqlite3")->persistent());
  EXPECT_TRUE(quiet.lines().empty());
}

TEST_F(HistoryStoreTest, RowsGoFromInsertionThroughTranscriptsToOutcome) {
  const std::int64_t id = insert("えーと東京", 1234);
  EXPECT_EQ(id, 1);
  auto fresh = store_->latest_history_entry();
  ASSERT_OK(fresh);
  ASSERT_TRUE(fresh->has_value());
  EXPECT_EQ(**fresh, (HistoryEntry{id, "えーと東京", "えーと東京", "えーと東京", {}, 1234u, Outcome::Saved}));
  EXPECT_EQ(raw_text("SELECT removed_ranges FROM history"), "[]");

  ASSERT_OK(store_->update_history_transcripts(id, "えーと東京都", "東京都", std::vector<RemovedRange>{{0, 3}, {5, 7}}));
  ASSERT_OK(store_->set_history_outcome(id, Outcome::HeldModifiersPressed));
  EXPECT_EQ(raw_text("SELECT removed_ranges || ' ' || outcome FROM history"), "[[0,3],[5,7]] held-modifiers-pressed");
  auto updated = store_->latest_history_entry();
  ASSERT_OK(updated);
  EXPECT_EQ(**updated, (HistoryEntry{id, "えーと東京", "えーと東京都", "東京都", {{0, 3}, {5, 7}}, 1234u,
                                     Outcome::HeldModifiersPressed}));

  // An id that no longer exists is no error and changes nothing.
  ASSERT_OK(store_->update_history_transcripts(id + 1, "x", "y", {}));
  ASSERT_OK(store_->set_history_outcome(id + 1, Outcome::Pasted));
  ASSERT_OK(store_->delete_history_entry(id + 1));
  auto all = store_->list_history_entries();
  ASSERT_OK(all);
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ(all->front(), **updated);
}

// On the in-memory store: the limit does not depend on the file, and a
// hundred synchronous commits would only slow the test down.
TEST(HistoryStoreLimit, KeepsTheNewestHundredRowsNewestFirst) {
  auto opened = open_history_in_memory();
  ASSERT_OK(opened);
  HistoryStore& store = **opened;
  auto sql = [&](std::string_view q) { return query_text(store.lock_connection().connection(), q); };
  auto exec = [&](const std::string& q) { ASSERT_OK(store.lock_connection().connection().exec(q)); };

  auto latest = store.latest_history_entry();
  ASSERT_OK(latest);
  EXPECT_FALSE(latest->has_value());

  for (int i = 1; i <= 100; ++i) ASSERT_OK(store.insert_history(std::to_string(i), i));
  EXPECT_EQ(sql("SELECT count(*) FROM history"), "100");
  EXPECT_EQ(store.insert_history("101", 101), 101);  // the returned id is the new row's
  auto all = store.list_history_entries();
  ASSERT_OK(all);
  ASSERT_EQ(all->size(), 100u);
  EXPECT_EQ(all->front().id, 101);
  EXPECT_EQ(all->front().raw_transcript, "101");
  EXPECT_EQ(all->back().id, 2);  // the oldest went
  EXPECT_TRUE(std::ranges::is_sorted(ids_of(*all), std::greater<>()));
  EXPECT_EQ((*store.latest_history_entry())->id, 101);

  // When the pruning fails, the insertion is undone with it.
  exec("CREATE TRIGGER no_prune BEFORE DELETE ON history BEGIN SELECT RAISE(ABORT, 'prune refused'); END");
  auto failed = store.insert_history("102", 102);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(display_text(failed.error()), "履歴を操作できません: prune refused");
  EXPECT_EQ(sql("SELECT count(*) || ' ' || max(id) || ' ' || min(id) FROM history"), "100 101 2");
  exec("DROP TRIGGER no_prune");
  // The connection is usable afterwards (no transaction left open), and the
  // failed row's id went back with it.
  EXPECT_EQ(store.insert_history("102", 102), 102);
  EXPECT_EQ(sql("SELECT min(id) FROM history"), "3");
}

TEST_F(HistoryStoreTest, FailedInsertionLeavesNoRow) {
  raw_exec("CREATE TRIGGER no_insert AFTER INSERT ON history BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_ERROR(store_->insert_history("x", 1), HistoryError{"refused"});
  EXPECT_EQ(raw_text("SELECT count(*) FROM history"), "0");
  raw_exec("DROP TRIGGER no_insert");
  EXPECT_EQ(insert("y"), 1);  // the id went back with the row
  EXPECT_EQ(raw_text("SELECT count(*) FROM history"), "1");
}

TEST_F(HistoryStoreTest, ReadsStoredValuesItNeverWrites) {
  struct Case {
    const char* name;
    std::string set;  // the SET clause applied to the one row
    std::optional<Outcome> want_outcome;
    std::vector<RemovedRange> want_ranges;
    std::uint64_t want_created;
    std::string want_log;  // the one line logged, "" for none
  };
  const Case cases[] = {
      {"as written", "outcome = 'no-speech'", Outcome::NoSpeech, {}, 1000, ""},
      {"unknown outcome", "outcome = 'sent'", std::nullopt, {}, 1000,
       "知らない結果の値を履歴から読みました（新しい版が書いた可能性）: sent"},
      {"outcome in another case", "outcome = 'Pasted'", std::nullopt, {}, 1000,
       "知らない結果の値を履歴から読みました（新しい版が書いた可能性）: Pasted"},
      {"white space after the ranges", "removed_ranges = '[[1,2]]  '", Outcome::Saved, {{1, 2}}, 1000, ""},
      {"white space around the ranges", "removed_ranges = char(10) || '[ [1,2] ,[3,4]]' || char(13, 9)",
       Outcome::Saved, {{1, 2}, {3, 4}}, 1000, ""},
      {"ranges that are not JSON", "removed_ranges = 'oops'", Outcome::Saved, {}, 1000,
       "取り除いた範囲を履歴から読めません（"},
      {"a fractional bound", "removed_ranges = '[[1.0,2]]'", Outcome::Saved, {}, 1000,
       "取り除いた範囲を履歴から読めません（a range bound is not an unsigned integer）: [[1.0,2]]"},
      {"a negative bound", "removed_ranges = '[[-1,2]]'", Outcome::Saved, {}, 1000, "取り除いた範囲を履歴から読めません（"},
      {"a range of three", "removed_ranges = '[[1,2,3]]'", Outcome::Saved, {}, 1000, "取り除いた範囲を履歴から読めません（"},
      {"an object", "removed_ranges = '{}'", Outcome::Saved, {}, 1000, "取り除いた範囲を履歴から読めません（"},
      {"a byte-order mark", "removed_ranges = char(65279) || '[]'", Outcome::Saved, {}, 1000,
       "取り除いた範囲を履歴から読めません（"},
      {"negative time", "created_at_ms = -5", Outcome::Saved, {}, 0, ""},
  };
  const std::int64_t id = insert("生", 1000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    raw_exec("UPDATE history SET outcome = 'saved', removed_ranges = '[]', created_at_ms = 1000");
    raw_exec("UPDATE history SET " + c.set);
    LogCapture log;
    auto all = store_->list_history_entries();
    ASSERT_OK(all);
    ASSERT_EQ(all->size(), 1u);
    EXPECT_EQ(all->front(), (HistoryEntry{id, "生", "生", "生", c.want_ranges, c.want_created, c.want_outcome}));
    if (c.want_log.empty()) {
      EXPECT_TRUE(log.lines().empty());
    } else {
      ASSERT_EQ(log.lines().size(), 1u);
      EXPECT_TRUE(log.lines()[0].starts_with(c.want_log)) << log.lines()[0];
    }
  }
}

TEST_F(HistoryStoreTest, AValueOfTheWrongTypeFailsTheRead) {
  insert("新しい", 2);
  // Text columns get BLOBs (a number would be stored as text by the column's affinity).
  const char* const bad_values[] = {
      "raw_transcript = x'00ff'",   "formatted_transcript = x'41'", "dictionary_applied_transcript = x'41'",
      "created_at_ms = 'soon'",     "created_at_ms = 1.5",          "outcome = x'01'",
      "removed_ranges = x'5b5d'",   "raw_transcript = CAST(x'ff' AS TEXT)",
  };
  for (const char* bad : bad_values) {
    SCOPED_TRACE(bad);
    // An older row with the bad value, below the readable newest one.
    raw_exec("DELETE FROM history WHERE id = 0;"
             "INSERT INTO history (id, raw_transcript, formatted_transcript, created_at_ms, outcome) "
             "VALUES (0, 'old', 'old', 1, 'saved')");
    raw_exec(std::string("UPDATE history SET ") + bad + " WHERE id = 0");
    auto all = store_->list_history_entries();
    ASSERT_FALSE(all.has_value());
    EXPECT_TRUE(display_text(all.error()).starts_with("履歴を操作できません: "));
    EXPECT_OK(store_->latest_history_entry());
  }
}

TEST_F(HistoryStoreTest, DeletingAndClearingCompactTheFileAndNeverReuseIds) {
  const std::int64_t a = insert("a");
  const std::int64_t b = insert("b");
  ASSERT_OK(store_->record_missed_edit_prompt("x", "y", "x", "y", 1));
  ASSERT_OK(store_->dismiss_edit_prompt("x", "y", 1));
  raw_exec("CREATE TABLE filler (x); INSERT INTO filler VALUES (zeroblob(200000)); DROP TABLE filler");
  const std::string pages_before = raw_text("PRAGMA freelist_count");
  EXPECT_NE(pages_before, "0");

  ASSERT_OK(store_->delete_history_entry(a));
  EXPECT_EQ(raw_text("PRAGMA freelist_count"), "0");  // VACUUM ran
  EXPECT_EQ(ids_of(*store_->list_history_entries()), std::vector<std::int64_t>{b});

  ASSERT_OK(store_->clear_history_tables());
  EXPECT_EQ(raw_text("SELECT (SELECT count(*) FROM history) || (SELECT count(*) FROM missed_edit_prompts) || "
                     "(SELECT count(*) FROM dismissed_edit_prompts)"),
            "000");
  EXPECT_GT(insert("c"), b);

  // Clearing stops at the first failing table and keeps what it deleted.
  ASSERT_OK(store_->record_missed_edit_prompt("x", "y", "x", "y", 1));
  raw_exec("CREATE TRIGGER keep BEFORE DELETE ON dismissed_edit_prompts BEGIN SELECT RAISE(ABORT, 'kept'); END;"
           "INSERT INTO dismissed_edit_prompts VALUES ('x', 'y', 1)");
  EXPECT_ERROR(store_->clear_history_tables(), HistoryError{"kept"});
  EXPECT_EQ(raw_text("SELECT (SELECT count(*) FROM history) || (SELECT count(*) FROM missed_edit_prompts) || "
                     "(SELECT count(*) FROM dismissed_edit_prompts)"),
            "011");
}

TEST(HistoryStoreConcurrency, TwoConnectionsWriteAtOnce) {
  TempDir dir;
  auto history = open_history(dir / "history.sqlite3");
  ASSERT_OK(history);
  auto dictionary = dictionary::open_dictionary(dir / "history.sqlite3");
  ASSERT_OK(dictionary);
  auto other_history = open_history(dir / "history.sqlite3");  // e.g. a second process
  ASSERT_OK(other_history);

  constexpr int kWrites = 40;
  std::vector<std::string> failures;
  std::mutex failures_mutex;
  auto note = [&](std::string text) {
    std::lock_guard lock(failures_mutex);
    failures.push_back(std::move(text));
  };
  {
    std::jthread history_writer([&] {
      for (int i = 0; i < kWrites; ++i) {
        auto id = (*history)->insert_history("h", i);
        if (!id) note(display_text(id.error()));
        else if (auto ok = (*history)->set_history_outcome(*id, Outcome::Pasted); !ok) note(display_text(ok.error()));
      }
    });
    std::jthread pair_writer([&] {
      for (int i = 0; i < kWrites; ++i)
        if (auto ok = (*other_history)->record_missed_edit_prompt(std::to_string(i), "b", "a", "b", i); !ok)
          note(display_text(ok.error()));
      if (auto all = (*other_history)->list_history_entries(); !all) note(display_text(all.error()));
    });
    std::jthread dictionary_writer([&] {
      for (int i = 0; i < kWrites; ++i)
        if (auto e = (*dictionary)->insert_dictionary_row({"語" + std::to_string(i), "", {}, "", true}, i); !e)
          note(display_text(e.error()));
    });
  }
  EXPECT_EQ(failures, std::vector<std::string>{});
  EXPECT_EQ((*history)->list_history_entries()->size(), static_cast<std::size_t>(kWrites));
  EXPECT_EQ((*history)->list_missed_edit_prompts()->size(), static_cast<std::size_t>(kWrites));
  EXPECT_EQ((*dictionary)->list_dictionary_entries()->size(), static_cast<std::size_t>(kWrites));
}

TEST(HistoryJson, EntryAndPairKeysInOrder) {
  const HistoryEntry entry{7, "生\"", "辞書", "整形", {{0, 3}, {5, 7}}, 42, Outcome::HeldTargetChanged};
  EXPECT_EQ(history_entry_to_json(entry).dump(),
            R"({"id":7,"rawTranscript":"生\"","dictionaryAppliedTranscript":"辞書","formattedTranscript":"整形",)"
            R"("removedRanges":[[0,3],[5,7]],"createdAtMs":42,"outcome":"held-target-changed"})");
  const HistoryEntry unknown{8, "", "", "", {}, 0, std::nullopt};
  EXPECT_EQ(history_entry_to_json(unknown).dump(),
            R"({"id":8,"rawTranscript":"","dictionaryAppliedTranscript":"","formattedTranscript":"",)"
            R"("removedRanges":[],"createdAtMs":0,"outcome":null})");
  EXPECT_EQ(edit_prompt_pair_to_json({"かな", "仮名", "カナ", "仮名", 9}).dump(),
            R"({"beforeForm":"かな","afterForm":"仮名","beforeText":"カナ","afterText":"仮名","noticedAtMs":9})");
  for (Outcome o : {Outcome::Saved, Outcome::Pasted, Outcome::HeldTargetChanged, Outcome::HeldModifiersPressed,
                    Outcome::HeldPasteFailed, Outcome::HeldEscape, Outcome::NoSpeech})
    EXPECT_EQ(outcome_from_text(outcome_text(o)), o);
}

TEST_F(HistoryStoreTest, HomeAccessAndTheNotifyingCommandBodies) {
  auto shared = std::shared_ptr<HistoryStore>(std::move(store_));
  HistoryStoreAccess access(shared);
  EXPECT_TRUE(access.persisted());
  auto none = access.latest_entry_json();
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  const std::int64_t a = *shared->insert_history("a", 1);
  const std::int64_t b = *shared->insert_history("b", 2);
  auto latest = access.latest_entry_json();
  ASSERT_TRUE(latest.has_value() && latest->has_value());
  EXPECT_EQ((**latest)["id"], b);
  EXPECT_EQ((**latest)["outcome"], "saved");
  // The dictation writes outcomes through its own face; the home face shows them.
  ASSERT_OK(shared->set_history_outcome(b, Outcome::HeldEscape));
  EXPECT_EQ((**access.latest_entry_json())["outcome"], "held-escape");

  parlowen::testing::FakeEventSink events;
  ASSERT_OK(delete_history_and_notify(*shared, events, b));
  ASSERT_EQ(events.events().size(), 1u);
  EXPECT_EQ(events.events()[0].window, "main");
  EXPECT_EQ(events.events()[0].name, "home-updated");
  EXPECT_TRUE(events.events()[0].payload.is_null());
  EXPECT_EQ((**access.latest_entry_json())["id"], a);

  // A failed emit is logged and the deletion still succeeds.
  events.failure = "window gone";
  {
    LogCapture log;
    ASSERT_OK(clear_history_and_notify(*shared, events));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"ホームの更新を知らせられません: window gone"});
  }
  EXPECT_EQ(events.count("home-updated"), 2u);

  // A store failure is returned unchanged, with nothing emitted.
  ASSERT_OK(shared->insert_history("c", 3));
  raw_exec("CREATE TRIGGER keep BEFORE DELETE ON history BEGIN SELECT RAISE(ABORT, 'kept'); END");
  EXPECT_ERROR(clear_history_and_notify(*shared, events), HistoryError{"kept"});
  EXPECT_EQ(events.count("home-updated"), 2u);
  raw_exec("UPDATE history SET outcome = x'07'");
  auto failed = access.latest_entry_json();
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().text.starts_with("履歴を操作できません: "));
}

}  // namespace
}  // namespace parlowen::history
