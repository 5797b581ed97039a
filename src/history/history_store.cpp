// Opening the history database and the operations on its three tables; see
// history_store.h.
#include "history/history_store.h"

#include <cstdlib>
#include <utility>

#include "common/log.h"

namespace parlowen::history {
namespace {

// Passed to set_busy_timeout in milliseconds, so a statement that meets another connection's lock
// keeps retrying for up to five seconds before it fails as busy.
constexpr int kBusyTimeoutMs = 5000;

// This is the oldest shape of the table, and a new database starts from it too, gaining the two
// later columns through the same ALTER statements as an old file. AUTOINCREMENT makes SQLite
// remember the highest id ever given: if row 42 is the newest and is deleted, the next insertion
// gets 43, so a late update for 42 cannot hit another dictation.
constexpr std::string_view kCreateHistory =
    "CREATE TABLE IF NOT EXISTS history ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "raw_transcript TEXT NOT NULL, "
    "formatted_transcript TEXT NOT NULL, "
    "created_at_ms INTEGER NOT NULL, "
    "outcome TEXT NOT NULL)";

// SQLite accepts a NOT NULL column in ADD COLUMN only with a non-null default. insert_history also
// relies on this default, since it never names the column.
constexpr std::string_view kAddRemovedRanges =
    "ALTER TABLE history ADD COLUMN removed_ranges TEXT NOT NULL DEFAULT '[]'";
constexpr std::string_view kAddDictionaryApplied =
    "ALTER TABLE history ADD COLUMN dictionary_applied_transcript TEXT NOT NULL DEFAULT ''";
// There is no WHERE clause, so this overwrites the column in every row. It may run only right
// after the column was added; later it would wipe out stored dictionary results.
constexpr std::string_view kFillDictionaryApplied = "UPDATE history SET dictionary_applied_transcript = raw_transcript";

// The UNIQUE pair is what the ON CONFLICT clause in dismiss_edit_prompt refers to; without it
// SQLite would refuse that statement.
constexpr std::string_view kCreateDismissed =
    "CREATE TABLE IF NOT EXISTS dismissed_edit_prompts ("
    "before_form TEXT NOT NULL, "
    "after_form TEXT NOT NULL, "
    "dismissed_at_ms INTEGER NOT NULL, "
    "UNIQUE(before_form, after_form))";

// UNIQUE allows one row per pair, so record_missed_edit_prompt has to delete an existing row
// before inserting. The id gives the recording order used for listing and trimming.
constexpr std::string_view kCreateMissed =
    "CREATE TABLE IF NOT EXISTS missed_edit_prompts ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "before_form TEXT NOT NULL, "
    "after_form TEXT NOT NULL, "
    "before_text TEXT NOT NULL, "
    "after_text TEXT NOT NULL, "
    "noticed_at_ms INTEGER NOT NULL, "
    "UNIQUE(before_form, after_form))";

// read_history_row picks columns by position, 0 for id up to 6 for dictionary_applied_transcript,
// so a change of order here must be made there as well. The trailing space lets callers append
// ORDER BY directly.
constexpr std::string_view kSelectColumns =
    "SELECT id, raw_transcript, formatted_transcript, created_at_ms, outcome, removed_ranges, "
    "dictionary_applied_transcript FROM history ";

using Unexpected = std::unexpected<HistoryError>;

// Returning the unexpected wrapper rather than a full result lets functions with different value
// types share this conversion.
Unexpected store_error(const sqlite::SqliteError& e) { return Unexpected(HistoryError{e.message}); }

// Leaves the enclosing function on failure, so it fits only functions whose error type is
// HistoryError; a success value is dropped. The do/while form makes it a single statement, which
// the unbraced `if` in create depends on.
#define TRY_SQL(expr)                                          \
  do {                                                         \
    if (auto r_ = (expr); !r_) return store_error(r_.error()); \
  } while (false)

// For statements without parameters. The statement is local, so it is gone by the time the caller
// goes on to a commit or VACUUM.
std::expected<void, sqlite::SqliteError> run(sqlite::Database& db, std::string_view sql) {
  auto st = db.prepare(sql);
  if (!st) return std::unexpected(std::move(st.error()));
  return st->run();
}

// Reads the current row of kSelectColumns, tolerating the stored values this
// program never writes: see history_store.h.
std::expected<HistoryEntry, sqlite::SqliteError> read_history_row(const sqlite::Statement& st) {
  HistoryEntry e;
  auto outcome = st.column_text(4);
  if (!outcome) return std::unexpected(outcome.error());
  auto created = st.column_int64(3);
  if (!created) return std::unexpected(created.error());
  // An unknown text leaves the outcome empty and the row still loads, so one unfamiliar value does
  // not make the whole list fail.
  e.outcome = outcome_from_text(*outcome);
  if (!e.outcome) log_fmt("知らない結果の値を履歴から読みました（新しい版が書いた可能性）: {}", *outcome);

  auto ranges_text = st.column_text(5);
  if (!ranges_text) return std::unexpected(ranges_text.error());
  if (auto ranges = parse_removed_ranges(*ranges_text)) {
    e.removed_ranges = std::move(*ranges);
  } else {
    // The entry keeps its default, empty ranges here; only the text of the column is forgiven,
    // while a failed column read above is returned as an error.
    log_fmt("取り除いた範囲を履歴から読めません（{}）: {}", ranges.error(), *ranges_text);
  }

  auto id = st.column_int64(0);
  if (!id) return std::unexpected(id.error());
  auto raw = st.column_text(1);
  if (!raw) return std::unexpected(raw.error());
  auto applied = st.column_text(6);
  if (!applied) return std::unexpected(applied.error());
  auto formatted = st.column_text(2);
  if (!formatted) return std::unexpected(formatted.error());
  e.id = *id;
  e.raw_transcript = std::move(*raw);
  e.dictionary_applied_transcript = std::move(*applied);
  e.formatted_transcript = std::move(*formatted);
  // The field is unsigned, so a plain cast would turn a stored -1 into 18446744073709551615;
  // negative times become 0 instead.
  e.created_at_ms = *created < 0 ? 0 : static_cast<std::uint64_t>(*created);
  return e;
}

}  // namespace

std::string display_text(const HistoryError& e) { return "履歴を操作できません: " + e.message; }

// ---- opening ----

std::expected<bool, sqlite::SqliteError> history_column_exists(sqlite::Database& db, std::string_view column) {
  auto st = db.prepare("SELECT 1 FROM pragma_table_info('history') WHERE name = ?1");
  if (!st) return std::unexpected(std::move(st.error()));
  if (auto ok = st->bind_text(1, column); !ok) return std::unexpected(std::move(ok.error()));
  auto row = st->step();
  if (!row) return std::unexpected(std::move(row.error()));
  return *row;
}

std::expected<std::unique_ptr<HistoryStore>, HistoryError> HistoryStore::create(sqlite::Database db,
                                                                                bool persistent) {
  // SQLite does not store this setting in the file, so each new connection has to set it again.
  TRY_SQL(db.exec("PRAGMA synchronous = FULL"));
  // Set before the first statement that may write, so that creating and migrating tables also
  // waits for another connection's lock.
  TRY_SQL(db.set_busy_timeout(kBusyTimeoutMs));
  TRY_SQL(run(db, kCreateHistory));

  // ADD COLUMN has no IF NOT EXISTS form and fails on a duplicate name, so the column is looked up
  // first. This must follow the CREATE, which guarantees a table to alter.
  auto has_ranges = history_column_exists(db, "removed_ranges");
  if (!has_ranges) return store_error(has_ranges.error());
  // One statement is enough here: the default '[]' is already the right value for old rows, so
  // nothing has to be filled in afterwards.
  if (!*has_ranges) TRY_SQL(run(db, kAddRemovedRanges));

  auto has_applied = history_column_exists(db, "dictionary_applied_transcript");
  if (!has_applied) return store_error(has_applied.error());
  if (!*has_applied) {
    // The new column and its contents arrive together or not at all.
    auto tx = db.begin(sqlite::TransactionKind::Deferred);
    if (!tx) return store_error(tx.error());
    // If the column were kept without its contents, the next opening would find it present, skip
    // this branch and leave old rows with an empty text for good. An early return destroys `tx`
    // uncommitted, before `db`.
    TRY_SQL(run(db, kAddDictionaryApplied));
    TRY_SQL(run(db, kFillDictionaryApplied));
    TRY_SQL(tx->commit());
  }

  TRY_SQL(run(db, kCreateDismissed));
  TRY_SQL(run(db, kCreateMissed));
  // The constructor is private, so std::make_unique cannot reach it. The store holds a mutex and
  // cannot be moved, hence the pointer.
  return std::unique_ptr<HistoryStore>(new HistoryStore(std::move(db), persistent));
}

std::expected<std::unique_ptr<HistoryStore>, HistoryError> open_history(const std::filesystem::path& path) {
  auto db = sqlite::Database::open(path, sqlite::OpenMode::ReadWriteCreate);
  if (!db) return store_error(db.error());
  // The connection is moved into create, so a failure during setup destroys it there and the
  // caller gets only the error.
  return HistoryStore::create(std::move(*db), true);
}

std::expected<std::unique_ptr<HistoryStore>, HistoryError> open_history_in_memory() {
  auto db = sqlite::Database::open_in_memory();
  if (!db) return store_error(db.error());
  return HistoryStore::create(std::move(*db), false);
}

// Any error from open_history leads to the fallback, including a failed migration or a lock held
// beyond the busy timeout, not just a file that cannot be opened.
std::unique_ptr<HistoryStore> open_history_or_in_memory(const std::filesystem::path& path) {
  auto store = open_history(path);
  if (store) return std::move(*store);
  log_fmt("{}。この実行の間だけ履歴をメモリに持ちます", display_text(store.error()));
  auto memory = open_history_in_memory();
  if (!memory) {
    log_fmt("メモリ上の履歴は開ける: {}", display_text(memory.error()));
    // Ending the process here is what lets callers rely on a non-null store.
    std::abort();
  }
  return std::move(*memory);
}

// ---- the table "history" ----

std::expected<std::int64_t, HistoryError> HistoryStore::insert_history(std::string_view raw_transcript,
                                                                      std::int64_t created_at_ms) {
  std::lock_guard lock(mutex_);
  // Declared after the lock, so on an early return the transaction is destroyed first, while the
  // mutex is still held.
  auto tx = db_.begin(sqlite::TransactionKind::Deferred);
  if (!tx) return store_error(tx.error());
  std::int64_t id = 0;
  {
    // ?1 is bound once and fills all three transcript columns, so a row is readable before
    // update_history_transcripts replaces two of them. removed_ranges is left to its column
    // default.
    auto st = db_.prepare(
        "INSERT INTO history (raw_transcript, dictionary_applied_transcript, formatted_transcript, "
        "created_at_ms, outcome) VALUES (?1, ?1, ?1, ?2, ?3)");
    if (!st) return store_error(st.error());
    TRY_SQL(st->bind_text(1, raw_transcript));
    TRY_SQL(st->bind_int64(2, created_at_ms));
    TRY_SQL(st->bind_text(3, outcome_text(Outcome::Saved)));
    TRY_SQL(st->run());
    // Read under the same lock as the insertion, so another thread's insertion cannot change the
    // value in between.
    id = db_.last_insert_rowid();
  }
  {
    // The limit counts rows, not id distance, so gaps left by deletions do no harm. With ids 1 to
    // 100 stored, inserting 101 makes the subquery keep 101 down to 2, and row 1 is deleted.
    auto st = db_.prepare("DELETE FROM history WHERE id NOT IN (SELECT id FROM history ORDER BY id DESC LIMIT ?1)");
    if (!st) return store_error(st.error());
    TRY_SQL(st->bind_int64(1, kHistoryRowLimit));
    TRY_SQL(st->run());
  }
  TRY_SQL(tx->commit());
  return id;
}

std::expected<void, HistoryError> HistoryStore::set_history_outcome(std::int64_t id, Outcome outcome) {
  std::lock_guard lock(mutex_);
  auto st = db_.prepare("UPDATE history SET outcome = ?1 WHERE id = ?2");
  if (!st) return store_error(st.error());
  TRY_SQL(st->bind_text(1, outcome_text(outcome)));
  TRY_SQL(st->bind_int64(2, id));
  TRY_SQL(st->run());
  return {};
}

std::expected<void, HistoryError> HistoryStore::update_history_transcripts(
    std::int64_t id, std::string_view dictionary_applied_transcript, std::string_view formatted_transcript,
    std::span<const RemovedRange> removed_ranges) {
  // Serialised before locking, so other threads do not wait for it; the string also has to outlive
  // the statement that binds it.
  const std::string ranges = removed_ranges_to_json(removed_ranges);
  std::lock_guard lock(mutex_);
  auto st = db_.prepare(
      "UPDATE history SET dictionary_applied_transcript = ?1, formatted_transcript = ?2, removed_ranges = ?3 "
      "WHERE id = ?4");
  if (!st) return store_error(st.error());
  TRY_SQL(st->bind_text(1, dictionary_applied_transcript));
  TRY_SQL(st->bind_text(2, formatted_transcript));
  TRY_SQL(st->bind_text(3, ranges));
  TRY_SQL(st->bind_int64(4, id));
  TRY_SQL(st->run());
  return {};
}

// The caller must already hold mutex_, which is not recursive, so locking again here would
// deadlock. `sql` has to begin with kSelectColumns, because the rows are read by its column
// positions.
std::expected<std::vector<HistoryEntry>, HistoryError> HistoryStore::select_history_locked(std::string_view sql) {
  auto st = db_.prepare(sql);
  if (!st) return store_error(st.error());
  std::vector<HistoryEntry> entries;
  for (;;) {
    auto row = st->step();
    if (!row) return store_error(row.error());
    if (!*row) break;
    auto entry = read_history_row(*st);
    // Rows gathered so far are discarded with the error, so a caller never mistakes a partial list
    // for the full one.
    if (!entry) return store_error(entry.error());
    entries.push_back(std::move(*entry));
  }
  return entries;
}

std::expected<std::vector<HistoryEntry>, HistoryError> HistoryStore::list_history_entries() {
  // Built once on the first call; C++ makes that initialisation thread-safe, so it can stand
  // before the lock.
  static const std::string kSql = std::string(kSelectColumns) + "ORDER BY id DESC";
  std::lock_guard lock(mutex_);
  return select_history_locked(kSql);
}

std::expected<std::optional<HistoryEntry>, HistoryError> HistoryStore::latest_history_entry() {
  // LIMIT 1 means that an unreadable older row cannot make this read fail, as it would the full
  // list.
  static const std::string kSql = std::string(kSelectColumns) + "ORDER BY id DESC LIMIT 1";
  std::lock_guard lock(mutex_);
  auto entries = select_history_locked(kSql);
  if (!entries) return Unexpected(std::move(entries.error()));
  if (entries->empty()) return std::nullopt;
  return std::move(entries->front());
}

std::expected<void, HistoryError> HistoryStore::delete_history_entry(std::int64_t id) {
  std::lock_guard lock(mutex_);
  {
    // The block ends the statement's life before VACUUM, which SQLite refuses while another
    // statement is still active on the connection.
    auto st = db_.prepare("DELETE FROM history WHERE id = ?1");
    if (!st) return store_error(st.error());
    TRY_SQL(st->bind_int64(1, id));
    TRY_SQL(st->run());
  }
  // VACUUM cannot run inside a transaction, so the deletion is committed on its own first. It
  // rebuilds the database, so the deleted text does not linger in free pages.
  TRY_SQL(db_.exec("VACUUM"));
  return {};
}

std::expected<void, HistoryError> HistoryStore::clear_history_tables() {
  std::lock_guard lock(mutex_);
  // Each run commits by itself, as no transaction is open. AUTOINCREMENT's counter lives in a
  // separate table that is not cleared, so numbering continues: after row 57, the next is 58.
  TRY_SQL(run(db_, "DELETE FROM history"));
  TRY_SQL(run(db_, "DELETE FROM dismissed_edit_prompts"));
  TRY_SQL(run(db_, "DELETE FROM missed_edit_prompts"));
  TRY_SQL(db_.exec("VACUUM"));
  return {};
}

// ---- the correction pairs ----

namespace {

// read_missed_row relies on these positions, 0 to 4. The id is not selected, but
// list_missed_edit_prompts can still sort by it.
constexpr std::string_view kSelectMissed =
    "SELECT before_form, after_form, before_text, after_text, noticed_at_ms FROM missed_edit_prompts ";

std::expected<EditPromptPair, sqlite::SqliteError> read_missed_row(const sqlite::Statement& st) {
  EditPromptPair p;
  auto before_form = st.column_text(0);
  if (!before_form) return std::unexpected(before_form.error());
  auto after_form = st.column_text(1);
  if (!after_form) return std::unexpected(after_form.error());
  auto before_text = st.column_text(2);
  if (!before_text) return std::unexpected(before_text.error());
  auto after_text = st.column_text(3);
  if (!after_text) return std::unexpected(after_text.error());
  auto noticed = st.column_int64(4);
  if (!noticed) return std::unexpected(noticed.error());
  p.before_form = std::move(*before_form);
  p.after_form = std::move(*after_form);
  p.before_text = std::move(*before_text);
  p.after_text = std::move(*after_text);
  // Clamped for the same reason as created_at_ms in read_history_row.
  p.noticed_at_ms = *noticed < 0 ? 0 : static_cast<std::uint64_t>(*noticed);
  return p;
}

// Statements using this must take the before form as ?1 and the after form as ?2; further values
// start at ?3. The order matters, since a pair and its reverse are different pairs.
std::expected<void, sqlite::SqliteError> bind_forms(sqlite::Statement& st, std::string_view before_form,
                                                    std::string_view after_form) {
  if (auto ok = st.bind_text(1, before_form); !ok) return ok;
  return st.bind_text(2, after_form);
}

}  // namespace

std::expected<std::optional<EditPromptPair>, HistoryError> HistoryStore::get_missed_edit_prompt(
    std::string_view before_form, std::string_view after_form) {
  static const std::string kSql = std::string(kSelectMissed) + "WHERE before_form = ?1 AND after_form = ?2";
  std::lock_guard lock(mutex_);
  auto st = db_.prepare(kSql);
  if (!st) return store_error(st.error());
  TRY_SQL(bind_forms(*st, before_form, after_form));
  auto row = st->step();
  if (!row) return store_error(row.error());
  // One step is enough, because the UNIQUE constraint allows at most one match.
  if (!*row) return std::nullopt;
  auto pair = read_missed_row(*st);
  if (!pair) return store_error(pair.error());
  return std::move(*pair);
}

std::expected<bool, HistoryError> HistoryStore::is_edit_prompt_dismissed(std::string_view before_form,
                                                                        std::string_view after_form) {
  std::lock_guard lock(mutex_);
  auto st = db_.prepare("SELECT 1 FROM dismissed_edit_prompts WHERE before_form = ?1 AND after_form = ?2");
  if (!st) return store_error(st.error());
  TRY_SQL(bind_forms(*st, before_form, after_form));
  auto row = st->step();
  if (!row) return store_error(row.error());
  // The selected constant is never read; whether a row came back is the whole answer.
  return *row;
}

std::expected<std::vector<EditPromptPair>, HistoryError> HistoryStore::list_missed_edit_prompts() {
  static const std::string kSql = std::string(kSelectMissed) + "ORDER BY id DESC";
  std::lock_guard lock(mutex_);
  auto st = db_.prepare(kSql);
  if (!st) return store_error(st.error());
  std::vector<EditPromptPair> pairs;
  for (;;) {
    auto row = st->step();
    if (!row) return store_error(row.error());
    if (!*row) break;
    auto pair = read_missed_row(*st);
    if (!pair) return store_error(pair.error());
    pairs.push_back(std::move(*pair));
  }
  return pairs;
}

std::expected<void, HistoryError> HistoryStore::delete_missed_edit_prompt(std::string_view before_form,
                                                                         std::string_view after_form) {
  // Only the missed pair goes; a dismissal of the same forms sits in its own table and stays.
  std::lock_guard lock(mutex_);
  {
    auto st = db_.prepare("DELETE FROM missed_edit_prompts WHERE before_form = ?1 AND after_form = ?2");
    if (!st) return store_error(st.error());
    TRY_SQL(bind_forms(*st, before_form, after_form));
    TRY_SQL(st->run());
  }
  TRY_SQL(db_.exec("VACUUM"));
  return {};
}

std::expected<void, HistoryError> HistoryStore::record_missed_edit_prompt(std::string_view before_form,
                                                                         std::string_view after_form,
                                                                         std::string_view before_text,
                                                                         std::string_view after_text,
                                                                         std::int64_t noticed_at_ms) {
  std::lock_guard lock(mutex_);
  auto tx = db_.begin(sqlite::TransactionKind::Deferred);
  if (!tx) return store_error(tx.error());
  {
    // Deleting and inserting again, rather than updating in place, gives the pair a fresh id. If
    // it had id 7 and the newest is 12, it comes back as 13 and is listed first; an update would
    // leave it at 7, nearer to being trimmed.
    auto st = db_.prepare("DELETE FROM missed_edit_prompts WHERE before_form = ?1 AND after_form = ?2");
    if (!st) return store_error(st.error());
    TRY_SQL(bind_forms(*st, before_form, after_form));
    TRY_SQL(st->run());
  }
  {
    auto st = db_.prepare(
        "INSERT INTO missed_edit_prompts (before_form, after_form, before_text, after_text, noticed_at_ms) "
        "VALUES (?1, ?2, ?3, ?4, ?5)");
    if (!st) return store_error(st.error());
    TRY_SQL(bind_forms(*st, before_form, after_form));
    TRY_SQL(st->bind_text(3, before_text));
    TRY_SQL(st->bind_text(4, after_text));
    TRY_SQL(st->bind_int64(5, noticed_at_ms));
    TRY_SQL(st->run());
  }
  {
    // Runs after the insertion so that the new row counts. With 50 pairs stored, recording one of
    // them again goes to 49 and back to 50, dropping nothing; a new pair makes 51 and the lowest
    // id is removed.
    auto st = db_.prepare(
        "DELETE FROM missed_edit_prompts WHERE id NOT IN "
        "(SELECT id FROM missed_edit_prompts ORDER BY id DESC LIMIT ?1)");
    if (!st) return store_error(st.error());
    TRY_SQL(st->bind_int64(1, kMissedPairLimit));
    TRY_SQL(st->run());
  }
  // Until this succeeds the replaced row is not lost: a failure in any step above rolls back its
  // deletion too.
  TRY_SQL(tx->commit());
  return {};
}

std::expected<void, HistoryError> HistoryStore::dismiss_edit_prompt(std::string_view before_form,
                                                                   std::string_view after_form,
                                                                   std::int64_t dismissed_at_ms) {
  std::lock_guard lock(mutex_);
  // A repeat is a success that writes nothing: dismissed at 1000 and again at 2000, the row keeps
  // 1000. The conflict clause does this in one statement, so no lookup or transaction is needed.
  auto st = db_.prepare(
      "INSERT INTO dismissed_edit_prompts (before_form, after_form, dismissed_at_ms) VALUES (?1, ?2, ?3) "
      "ON CONFLICT (before_form, after_form) DO NOTHING");
  if (!st) return store_error(st.error());
  TRY_SQL(bind_forms(*st, before_form, after_form));
  TRY_SQL(st->bind_int64(3, dismissed_at_ms));
  TRY_SQL(st->run());
  return {};
}

#undef TRY_SQL

}  // namespace parlowen::history
