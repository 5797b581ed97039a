#pragma once
// The user dictionary: the table "dictionary" in history.sqlite3, reached
// through a connection of its own beside the history store's, and every
// operation on it (list, search, duplicate test, insert, merge, edit, enable,
// delete), plus the helpers those operations share.
//
// Threads
//   One store per process, shared by the page's command tasks, the dictation
//   pipeline, the edit watch and the CSV import and export. Every operation
//   may be called from any thread.
// Locks
//   mutex_ guards the connection. Each operation holds it for its database
//   work only; merge and update hold it from their first read to their write.
//   A caller that must read and then write under one hold takes it with
//   lock_connection() and uses the overloads that take the Locked.
//   Search and the duplicate test compare without it. It is never held while
//   a lock of the history store is taken; callers holding controller locks
//   take it after them. An exception thrown under it releases it unchanged.
//   The history store's connection is not under this lock: SQLite's file
//   locking arbitrates, and this connection waits up to 5 s for it.
// Invariants
//   Every write is one statement, so a failed operation leaves the table as
//   it was. SQL is fixed text; every value is bound.
// Cache
//   The last full read of the table is kept (under mutex_) and answered
//   again while nothing can have changed it: no row changed on this
//   connection (total changes), no commit by another connection (data
//   version), and no caller held the connection (lock_connection) since.
//   A failed read is never kept. The patterns built from the kept read for
//   applying the dictionary are kept with it and dropped with it.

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
#include "dictionary/apply.h"
#include "dictionary/entry.h"

namespace parlowen::dictionary {

struct DictionaryError {
  enum class Kind { Invalid, NotFound, Unreadable, Store };
  Kind kind = Kind::Store;
  std::string detail;  // the database layer's text, for Store only

  [[nodiscard]] static DictionaryError invalid() { return {Kind::Invalid, {}}; }
  [[nodiscard]] static DictionaryError not_found() { return {Kind::NotFound, {}}; }
  [[nodiscard]] static DictionaryError unreadable() { return {Kind::Unreadable, {}}; }
  [[nodiscard]] static DictionaryError store(std::string detail) { return {Kind::Store, std::move(detail)}; }
  friend bool operator==(const DictionaryError&, const DictionaryError&) = default;
};
// The Japanese text of the error, e.g. "辞書を操作できません: database is locked".
[[nodiscard]] std::string display_text(const DictionaryError& e);
// The page's short code: "invalid", "not-found", "unreadable" or "dictionary".
[[nodiscard]] std::string_view page_error_code(const DictionaryError& e) noexcept;

// The answer of a search.
struct DictionaryList {
  std::vector<DictionaryEntry> entries;  // the matching rows, in id order
  std::uint64_t total = 0;               // the number of all rows
  bool unsaved = false;                  // the store runs on the in-memory database
};

class DictionaryStore {
 public:
  // The connection and its lock, for callers that must read the dictionary
  // under the store's lock as part of a larger step (select_dictionary_entries).
  class Locked {
   public:
    [[nodiscard]] sqlite::Database& connection() { return db_; }

   private:
    friend class DictionaryStore;
    Locked(std::mutex& m, sqlite::Database& db) : lock_(m), db_(db) {}
    std::unique_lock<std::mutex> lock_;
    sqlite::Database& db_;
  };

  DictionaryStore(const DictionaryStore&) = delete;
  DictionaryStore& operator=(const DictionaryStore&) = delete;

  // False for the in-memory store that stands in when the file cannot be opened.
  [[nodiscard]] bool persistent() const noexcept { return persistent_; }

  // Takes the store's lock until the result dies. The kept entries are
  // dropped, since the caller may change the table in any way.
  [[nodiscard]] Locked lock_connection();

  // All entries in id order. Store when the read fails, e.g. on a value of
  // the wrong SQL type in any row. Answered from the kept copy of the last
  // read while the table has not changed since.
  [[nodiscard]] std::expected<std::vector<DictionaryEntry>, DictionaryError> list_dictionary_entries();

  // The patterns of the entries list_dictionary_entries answers, built once
  // per change of the table and shared by every caller until the next one.
  [[nodiscard]] std::expected<std::shared_ptr<const DictionaryPatterns>, DictionaryError> dictionary_patterns();

  // The entries whose canonical form, reading or a variant contains the
  // query (entry_matches_query), with the count of all rows.
  [[nodiscard]] std::expected<DictionaryList, DictionaryError> search_dictionary(std::string_view query);

  // The first entry (lowest id) whose canonical form has the same matching
  // form as the trimmed `canonical_form`; letter case counts.
  [[nodiscard]] std::expected<std::optional<DictionaryEntry>, DictionaryError>
  find_duplicate_dictionary_entry(std::string_view canonical_form);

  // Stores the normalised input as a new row with both times `now`. Does not
  // look for an entry with the same canonical form. Invalid or Store.
  [[nodiscard]] std::expected<DictionaryEntry, DictionaryError> insert_dictionary_row(const EntryInput& input,
                                                                                   std::int64_t now);

  // Adds the input's reading and variants to the first entry with the same
  // canonical form (matching form), leaving out spellings the entry already
  // has. Its canonical form, description, enabled flag and creation time stay.
  // Invalid, NotFound (no such entry), Unreadable (its variants cannot be
  // read) or Store.
  [[nodiscard]] std::expected<DictionaryEntry, DictionaryError> merge_into_dictionary(const EntryInput& input,
                                                                                   std::int64_t now);

  // Replaces the entry `id` with the input. With `opened_variants` (the
  // variants the editor started from), stored variants that the editor never
  // saw are kept after the input's. Invalid, NotFound, Unreadable or Store.
  [[nodiscard]] std::expected<void, DictionaryError> update_dictionary_row(
      std::int64_t id, const EntryInput& input, const std::optional<std::vector<std::string>>& opened_variants,
      std::int64_t now);

  // insert_dictionary_row and update_dictionary_row for a caller that holds
  // this store's lock through `locked`, so that its read of the dictionary
  // (select_dictionary_entries) and the write that depends on it form one
  // lock section and no other write of this store comes in between.
  [[nodiscard]] std::expected<DictionaryEntry, DictionaryError> insert_dictionary_row(Locked& locked,
                                                                                   const EntryInput& input,
                                                                                   std::int64_t now);
  [[nodiscard]] std::expected<void, DictionaryError> update_dictionary_row(
      Locked& locked, std::int64_t id, const EntryInput& input,
      const std::optional<std::vector<std::string>>& opened_variants, std::int64_t now);

  // NotFound or Store.
  [[nodiscard]] std::expected<void, DictionaryError> set_dictionary_row_enabled(std::int64_t id, bool enabled,
                                                                               std::int64_t now);
  // NotFound or Store. The file is not compacted.
  [[nodiscard]] std::expected<void, DictionaryError> delete_dictionary_row(std::int64_t id);

 private:
  friend std::expected<std::unique_ptr<DictionaryStore>, DictionaryError> open_dictionary(
      const std::filesystem::path& path);
  friend std::expected<std::unique_ptr<DictionaryStore>, DictionaryError> open_dictionary_in_memory();
  // Readies a freshly opened connection (pragmas, busy timeout, table).
  [[nodiscard]] static std::expected<std::unique_ptr<DictionaryStore>, DictionaryError> create(
      sqlite::Database db, bool persistent);
  DictionaryStore(sqlite::Database db, bool persistent) : db_(std::move(db)), persistent_(persistent) {}
  // The writes on normalised input, with mutex_ held by the caller.
  [[nodiscard]] std::expected<DictionaryEntry, DictionaryError> insert_normalized_locked(EntryInput input,
                                                                                      std::int64_t now);
  [[nodiscard]] std::expected<void, DictionaryError> update_normalized_locked(
      std::int64_t id, const EntryInput& input, const std::optional<std::vector<std::string>>& opened_variants,
      std::int64_t now);

  // The entries of the last successful full read, with the connection's
  // counters at that read, and their patterns once asked for.
  struct KeptEntries {
    std::vector<DictionaryEntry> entries;
    std::int64_t data_version = 0;
    std::int64_t total_changes = 0;
    std::shared_ptr<const DictionaryPatterns> patterns;
  };
  // With mutex_ held: the table's entries, from kept_ while nothing can have
  // changed them, otherwise read again into kept_. When the connection's
  // counters cannot be read the read goes into `unkept` and is not kept.
  [[nodiscard]] std::expected<KeptEntries*, DictionaryError> current_entries_locked(
      std::optional<KeptEntries>& unkept);

  std::mutex mutex_;
  sqlite::Database db_;  // guarded by mutex_
  std::optional<KeptEntries> kept_;  // guarded by mutex_
  const bool persistent_;
};

// Opens (creating when absent) the database file and readies the dictionary
// table: synchronous FULL, a busy timeout of 5000 ms, the table created when
// missing. Store with the database layer's text on any failure.
[[nodiscard]] std::expected<std::unique_ptr<DictionaryStore>, DictionaryError> open_dictionary(
    const std::filesystem::path& path);
// The same on a private in-memory database; the store is not persistent.
[[nodiscard]] std::expected<std::unique_ptr<DictionaryStore>, DictionaryError> open_dictionary_in_memory();

// Reads all rows in id order on a connection whose store lock the caller
// holds. A row whose variants cannot be parsed is returned with an empty list
// and variants_unreadable set, and logged; any other bad value fails the whole
// read with Store.
[[nodiscard]] std::expected<std::vector<DictionaryEntry>, DictionaryError> select_dictionary_entries(
    sqlite::Database& db);

// Trims every text by White_Space; Invalid when the canonical form is then
// empty (checked first). Variants that are empty after trimming, or repeat a
// kept variant byte for byte, are dropped; the order of the rest stays.
[[nodiscard]] std::expected<EntryInput, DictionaryError> normalize_entry_input(const EntryInput& input);

// Parses the stored variants text: a JSON array of strings, with nothing but
// JSON white space around it. The error is the parser's message.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> parse_variants_json(std::string_view text);
// Writes variants as compact JSON: ["a","b"], non-ASCII as plain UTF-8, only
// the quotation mark, the backslash and control characters escaped.
[[nodiscard]] std::string variants_to_json(std::span<const std::string> variants);

// The search form of a text: its matching form, fully lower-cased.
// Example: search_key("ＡＢＣカナ") == "abcかな"
[[nodiscard]] std::string search_key(std::string_view text);

// Whether the entry matches a search query: an empty (after trimming) query
// matches everything; otherwise the query's search key must occur in the
// search key of the canonical form, the reading or a variant (not the
// description). Disabled entries are searched like the others.
[[nodiscard]] bool entry_matches_query(const DictionaryEntry& entry, std::string_view query);

// The first entry of `entries` whose canonical form has the same matching
// form as the trimmed `text`; no lower-casing ("ＡＢＣ" finds "ABC", "abc" does not).
[[nodiscard]] std::optional<DictionaryEntry> find_entry_by_canonical_form(std::span<const DictionaryEntry> entries,
                                                                          std::string_view text);

}  // namespace parlowen::dictionary
