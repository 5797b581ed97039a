#pragma once
// The dictation history and the two tables of noticed corrections in
// history.sqlite3, on a connection of their own beside the dictionary's.
//
// The table "history" keeps the newest 100 dictations (the limit is applied
// inside every insertion); "missed_edit_prompts" keeps the newest 50 missed
// correction pairs (applied inside every recording); "dismissed_edit_prompts"
// grows until the history is cleared. Ids only grow: the largest is the
// newest, and lists are newest first.
//
// Rows are read tolerantly: an outcome text this program does not know reads
// as no outcome, unreadable removed ranges as none, a negative time as 0,
// each with one log line; a value of the wrong SQL type fails the read.
//
// Threads
//   One store per process, shared by the dictation pipeline's threads, the
//   edit watch, the prompt timers and the page's command tasks. Every
//   operation may be called from any thread.
// Locks
//   mutex_ guards the connection; every operation holds it from its first
//   statement to its last (VACUUM included), so operations never interleave.
//   It is never held while the dictionary store's lock is taken, nor the
//   reverse. An exception thrown under it releases it unchanged.
//   The dictionary's connection to the same file is not under this lock:
//   SQLite's file locking arbitrates, and this connection waits up to 5 s.
// Invariants
//   SQL is fixed text; every value is bound. Each write that must be whole
//   (insertion with its limit, recording a missed pair) is one transaction
//   that rolls back on any failure.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/sqlite.h"
#include "history/records.h"

namespace parlowen::history {

// A failed history operation; `message` is the database layer's text.
struct HistoryError {
  std::string message;
  friend bool operator==(const HistoryError&, const HistoryError&) = default;
};
// "履歴を操作できません: {message}".
[[nodiscard]] std::string display_text(const HistoryError& e);

// The newest rows each table keeps.
inline constexpr std::int64_t kHistoryRowLimit = 100;
inline constexpr std::int64_t kMissedPairLimit = 50;

class HistoryStore {
 public:
  // The connection and its lock, for inspecting the database in tests and
  // tools; operations of this store must not be called while it is alive.
  class Locked {
   public:
    [[nodiscard]] sqlite::Database& connection() { return db_; }

   private:
    friend class HistoryStore;
    Locked(std::mutex& m, sqlite::Database& db) : lock_(m), db_(db) {}
    std::unique_lock<std::mutex> lock_;
    sqlite::Database& db_;
  };

  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  // False for the in-memory store that stands in when the file cannot be
  // opened; the home screen then reports the history as unsaved.
  [[nodiscard]] bool persistent() const noexcept { return persistent_; }

  [[nodiscard]] Locked lock_connection() { return Locked(mutex_, db_); }

  // ---- the table "history" ----

  // Adds a row with `raw_transcript` in all three transcript fields, no
  // removed ranges and the outcome "saved", drops every row but the newest
  // 100, and returns the new row's id. All or nothing: on failure no row is
  // added and none dropped.
  [[nodiscard]] std::expected<std::int64_t, HistoryError> insert_history(std::string_view raw_transcript,
                                                                        std::int64_t created_at_ms);
  // Stores the outcome of row `id`; a missing id changes nothing and succeeds.
  [[nodiscard]] std::expected<void, HistoryError> set_history_outcome(std::int64_t id, Outcome outcome);
  // Stores the transcripts after the dictionary and after formatting, and the
  // ranges formatting removed, in row `id`; a missing id changes nothing and
  // succeeds.
  [[nodiscard]] std::expected<void, HistoryError> update_history_transcripts(
      std::int64_t id, std::string_view dictionary_applied_transcript, std::string_view formatted_transcript,
      std::span<const RemovedRange> removed_ranges);
  // All rows, newest first. The first row that cannot be read fails the list.
  [[nodiscard]] std::expected<std::vector<HistoryEntry>, HistoryError> list_history_entries();
  // The newest row, or nullopt for an empty table.
  [[nodiscard]] std::expected<std::optional<HistoryEntry>, HistoryError> latest_history_entry();
  // Deletes row `id` (a missing id is no error), then compacts the file. A
  // failed compaction is reported although the row is already gone.
  [[nodiscard]] std::expected<void, HistoryError> delete_history_entry(std::int64_t id);
  // Empties "history", "dismissed_edit_prompts" and "missed_edit_prompts" in
  // that order, each on its own (a failure keeps what was deleted before it),
  // then compacts the file. Ids are not reused afterwards.
  [[nodiscard]] std::expected<void, HistoryError> clear_history_tables();

  // ---- the correction pairs: "missed_edit_prompts" and "dismissed_edit_prompts" ----
  // Forms are compared by exact text equality.

  // The missed pair with these forms, or nullopt.
  [[nodiscard]] std::expected<std::optional<EditPromptPair>, HistoryError> get_missed_edit_prompt(
      std::string_view before_form, std::string_view after_form);
  // Whether the pair with these forms was dismissed.
  [[nodiscard]] std::expected<bool, HistoryError> is_edit_prompt_dismissed(std::string_view before_form,
                                                                          std::string_view after_form);
  // All missed pairs, newest first. A value of the wrong SQL type fails the list.
  [[nodiscard]] std::expected<std::vector<EditPromptPair>, HistoryError> list_missed_edit_prompts();
  // Removes the missed pair with these forms (none is no error), then compacts the file.
  [[nodiscard]] std::expected<void, HistoryError> delete_missed_edit_prompt(std::string_view before_form,
                                                                           std::string_view after_form);
  // Records a missed pair as the newest: a row with the same forms is
  // replaced (so it moves to the top with the new texts and time), and every
  // row but the newest 50 is dropped. All or nothing.
  [[nodiscard]] std::expected<void, HistoryError> record_missed_edit_prompt(std::string_view before_form,
                                                                           std::string_view after_form,
                                                                           std::string_view before_text,
                                                                           std::string_view after_text,
                                                                           std::int64_t noticed_at_ms);
  // Remembers the pair as dismissed; when it already is, the first
  // dismissal's time stays.
  [[nodiscard]] std::expected<void, HistoryError> dismiss_edit_prompt(std::string_view before_form,
                                                                     std::string_view after_form,
                                                                     std::int64_t dismissed_at_ms);

 private:
  friend std::expected<std::unique_ptr<HistoryStore>, HistoryError> open_history(
      const std::filesystem::path& path);
  friend std::expected<std::unique_ptr<HistoryStore>, HistoryError> open_history_in_memory();
  // Readies a freshly opened connection: pragma, busy timeout, tables and
  // column migrations.
  [[nodiscard]] static std::expected<std::unique_ptr<HistoryStore>, HistoryError> create(sqlite::Database db,
                                                                                        bool persistent);
  HistoryStore(sqlite::Database db, bool persistent) : db_(std::move(db)), persistent_(persistent) {}

  [[nodiscard]] std::expected<std::vector<HistoryEntry>, HistoryError> select_history_locked(
      std::string_view sql);

  std::mutex mutex_;
  sqlite::Database db_;  // guarded by mutex_
  const bool persistent_;
};

// Opens (creating when absent) the database file at `path` and readies its
// history tables: synchronous FULL, a busy timeout of 5000 ms, the tables
// created and old files migrated (an old "history" gains "removed_ranges" =
// "[]" and "dictionary_applied_transcript" = its raw transcript). On failure
// the connection is closed and the error returned.
[[nodiscard]] std::expected<std::unique_ptr<HistoryStore>, HistoryError> open_history(
    const std::filesystem::path& path);
// The same on a private in-memory database; the store is not persistent.
[[nodiscard]] std::expected<std::unique_ptr<HistoryStore>, HistoryError> open_history_in_memory();

// The start-up opening: the file store, or, when it cannot be opened, the
// in-memory store for the rest of the run after logging
// "{error}。この実行の間だけ履歴をメモリに持ちます". Never fails: an in-memory
// database that cannot be opened is an internal fault that ends the process.
[[nodiscard]] std::unique_ptr<HistoryStore> open_history_or_in_memory(const std::filesystem::path& path);

// Whether the table "history" on `db` has a column named `column`.
[[nodiscard]] std::expected<bool, sqlite::SqliteError> history_column_exists(sqlite::Database& db,
                                                                            std::string_view column);

}  // namespace parlowen::history
