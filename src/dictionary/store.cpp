// The user dictionary's table and its operations; see store.h.
#include "dictionary/store.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/log.h"
#include "common/stored_json.h"
#include "dictionary/correction_forms.h"
#include "dictionary/matching_form.h"
#include "dictionary/unicode_text.h"

namespace parlowen::dictionary {
namespace {

// Keeps dictionary entries as rows of one SQLite table, with each entry's variants packed into a
// JSON text column. Insert, merge and update first normalise their input, then bind it into one
// writing statement; database failures come back as DictionaryError values. Listing, search, the
// duplicate test and the patterns share current_entries_locked, which answers from a kept copy
// while the connection's counters stand still. Merge and update read the table itself under the
// lock they write under. The table is made in create, before a store object exists.
constexpr int kBusyTimeoutMs = 5000;

// AUTOINCREMENT keeps SQLite from giving a deleted row's id to a new one, so an id held by a
// caller cannot come to mean another entry. IF NOT EXISTS leaves an existing table as it is: a
// column added here does not appear in files already created.
constexpr std::string_view kCreateTable =
    "CREATE TABLE IF NOT EXISTS dictionary ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "canonical_form TEXT NOT NULL, "
    "reading TEXT NOT NULL, "
    "variants TEXT NOT NULL, "
    "description TEXT NOT NULL, "
    "enabled INTEGER NOT NULL, "
    "created_at_ms INTEGER NOT NULL, "
    "updated_at_ms INTEGER NOT NULL)";

// read_dictionary_row fetches these columns by position, 0 to 7, so a change in their order must
// be made in both places. The ascending id order is what makes the first match in a scan the
// oldest entry.
constexpr std::string_view kSelectAll =
    "SELECT id, canonical_form, reading, variants, description, enabled, created_at_ms, updated_at_ms "
    "FROM dictionary ORDER BY id ASC";

using Unexpected = std::unexpected<DictionaryError>;

Unexpected store_error(const sqlite::SqliteError& e) { return Unexpected(DictionaryError::store(e.message)); }

// Shorthand for the many "run this and turn a database failure into Store" steps.
#define TRY_SQL(expr)                                      \
  do {                                                     \
    if (auto r_ = (expr); !r_) return store_error(r_.error()); \
  } while (false)

// A negative time becomes 0, because a plain cast would wrap: -1 would turn into
// 18446744073709551615.
std::uint64_t non_negative(std::int64_t ms) { return ms < 0 ? 0 : static_cast<std::uint64_t>(ms); }

std::string trimmed(std::string_view text) { return std::string(trim_white_space(text)); }

// Reads the current row of kSelectAll.
std::expected<DictionaryEntry, sqlite::SqliteError> read_dictionary_row(const sqlite::Statement& st) {
  DictionaryEntry e;
  auto variants_text = st.column_text(3);
  if (!variants_text) return std::unexpected(variants_text.error());
  if (auto variants = parse_variants_json(*variants_text)) {
    e.variants = std::move(*variants);
  } else {
    // e.variants stays empty here, and the flag tells this apart from an entry that has no
    // variants. Merge relies on it to refuse the entry; otherwise it would overwrite the stored
    // text with a list built from nothing.
    e.variants_unreadable = true;
    log_fmt("別表記を辞書から読めません（{}）: {}", variants.error(), *variants_text);
  }
  auto id = st.column_int64(0);
  if (!id) return std::unexpected(id.error());
  auto canonical = st.column_text(1);
  if (!canonical) return std::unexpected(canonical.error());
  auto reading = st.column_text(2);
  if (!reading) return std::unexpected(reading.error());
  auto description = st.column_text(4);
  if (!description) return std::unexpected(description.error());
  auto enabled = st.column_int64(5);
  if (!enabled) return std::unexpected(enabled.error());
  auto created = st.column_int64(6);
  if (!created) return std::unexpected(created.error());
  auto updated = st.column_int64(7);
  if (!updated) return std::unexpected(updated.error());
  e.id = *id;
  e.canonical_form = std::move(*canonical);
  e.reading = std::move(*reading);
  e.description = std::move(*description);
  // Any non-zero integer counts as enabled, although the writes here store just 0 or 1.
  e.enabled = *enabled != 0;
  e.created_at_ms = non_negative(*created);
  e.updated_at_ms = non_negative(*updated);
  return e;
}

bool contains_form(std::span<const std::u32string> forms, const std::u32string& form) {
  return std::ranges::find(forms, form) != forms.end();
}

// Whether the entry matches a query already turned into a non-empty search key.
bool entry_matches_key(const DictionaryEntry& entry, std::string_view key) {
  // The entry's side is folded the same way as the key, so the key "bcか" is found in "ＡＢＣカナ",
  // whose search key is "abcかな".
  auto has = [&](std::string_view text) { return search_key(text).find(key) != std::string::npos; };
  if (has(entry.canonical_form) || has(entry.reading)) return true;
  return std::ranges::any_of(entry.variants, has);
}

}  // namespace

std::string display_text(const DictionaryError& e) {
  switch (e.kind) {
    case DictionaryError::Kind::Invalid: return "辞書項目の正式表記が空です";
    case DictionaryError::Kind::NotFound: return "辞書項目が見つかりません";
    case DictionaryError::Kind::Unreadable: return "辞書項目の別表記を読めないので編集できません";
    case DictionaryError::Kind::Store: return "辞書を操作できません: " + e.detail;
  }
  // Each kind returns inside the switch. Reaching this point is undefined behaviour, so a new Kind
  // needs a case here and in page_error_code.
  std::unreachable();
}

std::string_view page_error_code(const DictionaryError& e) noexcept {
  switch (e.kind) {
    case DictionaryError::Kind::Invalid: return "invalid";
    case DictionaryError::Kind::NotFound: return "not-found";
    case DictionaryError::Kind::Unreadable: return "unreadable";
    case DictionaryError::Kind::Store: return "dictionary";
  }
  std::unreachable();
}

// ---- helpers ----

std::expected<EntryInput, DictionaryError> normalize_entry_input(const EntryInput& input) {
  EntryInput out;
  out.canonical_form = trimmed(input.canonical_form);
  if (out.canonical_form.empty()) return Unexpected(DictionaryError::invalid());
  for (const std::string& v : input.variants) {
    std::string t = trimmed(v);
    // The comparison is by bytes, not by matching form: " カナ", "カナ" and "かな" leave "カナ" and "かな",
    // though both have the same form.
    if (t.empty() || std::ranges::find(out.variants, t) != out.variants.end()) continue;
    out.variants.push_back(std::move(t));
  }
  out.reading = trimmed(input.reading);
  out.description = trimmed(input.description);
  out.enabled = input.enabled;
  return out;
}

std::expected<std::vector<std::string>, std::string> parse_variants_json(std::string_view text) {
  return parse_stored_json_array<std::string>(
      text, [](const nlohmann::json& v) -> std::expected<std::string, std::string> {
        // A non-string element is an error and is not converted or skipped, so a damaged list is
        // not mistaken for a shorter one.
        if (!v.is_string()) return std::unexpected("an element of the array is not a string");
        return v.get<std::string>();
      });
}

std::string variants_to_json(std::span<const std::string> variants) {
  // The explicit array makes an empty list "[]", which parse_variants_json accepts; a
  // default-constructed value would be written as null.
  nlohmann::json doc = nlohmann::json::array();
  for (const std::string& v : variants) doc.push_back(v);
  // -1 gives one line without indentation, and false leaves non-ASCII characters unescaped. The
  // replace handler writes U+FFFD for invalid UTF-8, where the default handler would throw.
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string search_key(std::string_view text) {
  // Width and kana are folded before case, so Ａ becomes A and then a. Full lower-casing may change
  // the length, so a position in the key need not be a position in the text; use keys for
  // containment, not for offsets.
  return to_lower_full(chars_to_string(normalize_for_matching(text)));
}

bool entry_matches_query(const DictionaryEntry& entry, std::string_view query) {
  const std::string_view q = trim_white_space(query);
  if (q.empty()) return true;
  return entry_matches_key(entry, search_key(q));
}

std::optional<DictionaryEntry> find_entry_by_canonical_form(std::span<const DictionaryEntry> entries,
                                                            std::string_view text) {
  // The wanted form is computed once, while the entries are folded one by one up to the first hit.
  // The hit is returned as a copy, so it outlives the list it was found in.
  const std::u32string form = normalize_for_matching(trim_white_space(text));
  for (const DictionaryEntry& e : entries)
    if (normalize_for_matching(e.canonical_form) == form) return e;
  return std::nullopt;
}

// ---- opening ----

std::expected<std::unique_ptr<DictionaryStore>, DictionaryError> DictionaryStore::create(sqlite::Database db,
                                                                                         bool persistent) {
  // This setting belongs to the connection, not to the file, so it has to be made each time one is
  // opened.
  TRY_SQL(db.exec("PRAGMA synchronous = FULL"));
  // Set before the table is created, so that this step can already wait for another connection's
  // lock.
  TRY_SQL(db.set_busy_timeout(kBusyTimeoutMs));
  TRY_SQL(db.exec(std::string(kCreateTable)));
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<DictionaryStore>(new DictionaryStore(std::move(db), persistent));
}

std::expected<std::unique_ptr<DictionaryStore>, DictionaryError> open_dictionary(const std::filesystem::path& path) {
  auto db = sqlite::Database::open(path, sqlite::OpenMode::ReadWriteCreate);
  if (!db) return store_error(db.error());
  return DictionaryStore::create(std::move(*db), true);
}

std::expected<std::unique_ptr<DictionaryStore>, DictionaryError> open_dictionary_in_memory() {
  auto db = sqlite::Database::open_in_memory();
  if (!db) return store_error(db.error());
  // The false ends up as unsaved = true in the lists that search_dictionary returns.
  return DictionaryStore::create(std::move(*db), false);
}

// ---- reading ----

std::expected<std::vector<DictionaryEntry>, DictionaryError> select_dictionary_entries(sqlite::Database& db) {
  auto st = db.prepare(kSelectAll);
  if (!st) return store_error(st.error());
  std::vector<DictionaryEntry> entries;
  for (;;) {
    auto row = st->step();
    if (!row) return store_error(row.error());
    // step has three outcomes: an error, a row, or no row left, which is the normal end of the
    // loop. An empty table gives an empty list, not an error.
    if (!*row) break;
    auto entry = read_dictionary_row(*st);
    if (!entry) return store_error(entry.error());
    entries.push_back(std::move(*entry));
  }
  return entries;
}

DictionaryStore::Locked DictionaryStore::lock_connection() {
  // The mutex is taken before kept_ is touched, since readers on other threads use it. The result
  // carries the held lock to the caller. The mutex is not recursive, so while the result lives its
  // thread must not call the methods that lock for themselves, such as list_dictionary_entries.
  Locked locked(mutex_, db_);
  kept_.reset();
  return locked;
}

std::expected<DictionaryStore::KeptEntries*, DictionaryError> DictionaryStore::current_entries_locked(
    std::optional<KeptEntries>& unkept) {
  // The version is read before the rows. If another connection commits in between, the new rows
  // are kept under the older version and the next call merely reads again; in the reverse order,
  // old rows could be kept under the new version and pass as current.
  auto version = db_.data_version();
  // Both counters are needed: data_version moves for commits by other connections, total_changes
  // for rows changed through this one. If the kept read has total 10 and an insert here makes it
  // 11, the table is read again.
  if (version && kept_ && kept_->data_version == *version && kept_->total_changes == db_.total_changes())
    return &*kept_;
  // Dropped before the read, so a failure leaves no outdated copy behind.
  kept_.reset();
  auto entries = select_dictionary_entries(db_);
  if (!entries) return Unexpected(std::move(entries.error()));
  // Without a version there is nothing to test a copy against later, so the rows go into the
  // caller's own variable. The returned pointer is therefore good only while that variable lives
  // and the mutex is held.
  std::optional<KeptEntries>& slot = version ? kept_ : unkept;
  slot = KeptEntries{std::move(*entries), version.value_or(0), db_.total_changes(), nullptr};
  return &*slot;
}

std::expected<std::vector<DictionaryEntry>, DictionaryError> DictionaryStore::list_dictionary_entries() {
  std::lock_guard lock(mutex_);
  std::optional<KeptEntries> unkept;
  auto current = current_entries_locked(unkept);
  if (!current) return Unexpected(std::move(current.error()));
  // The copy is made while the lock is still held, as a later call may replace what the pointer
  // refers to.
  return (*current)->entries;
}

std::expected<std::shared_ptr<const DictionaryPatterns>, DictionaryError> DictionaryStore::dictionary_patterns() {
  std::lock_guard lock(mutex_);
  std::optional<KeptEntries> unkept;
  auto current = current_entries_locked(unkept);
  if (!current) return Unexpected(std::move(current.error()));
  KeptEntries& kept = **current;
  // Built on first request and then shared. A caller's shared_ptr keeps its patterns alive after
  // the kept entries are dropped, so it can go on using them without the lock. When the read was
  // not kept, they are built anew on each call.
  if (!kept.patterns) kept.patterns = std::make_shared<const DictionaryPatterns>(kept.entries);
  return kept.patterns;
}

std::expected<DictionaryList, DictionaryError> DictionaryStore::search_dictionary(std::string_view query) {
  auto all = list_dictionary_entries();
  if (!all) return Unexpected(std::move(all.error()));
  DictionaryList list;
  // Counted before the entries are moved out or filtered below, so it covers the whole table.
  list.total = all->size();
  list.unsaved = !persistent_;
  const std::string_view q = trim_white_space(query);
  if (q.empty()) {
    list.entries = std::move(*all);
    return list;
  }
  const std::string key = search_key(q);
  // The list is this call's own copy, so matching entries can be moved out without touching the
  // kept ones.
  for (DictionaryEntry& e : *all)
    if (entry_matches_key(e, key)) list.entries.push_back(std::move(e));
  return list;
}

std::expected<std::optional<DictionaryEntry>, DictionaryError> DictionaryStore::find_duplicate_dictionary_entry(
    std::string_view canonical_form) {
  // The lock is already released when the comparison runs, so another thread may add or remove
  // such an entry before the caller acts on the answer.
  auto all = list_dictionary_entries();
  if (!all) return Unexpected(std::move(all.error()));
  return find_entry_by_canonical_form(*all, canonical_form);
}

// ---- writing ----

std::expected<DictionaryEntry, DictionaryError> DictionaryStore::insert_dictionary_row(const EntryInput& raw,
                                                                                       std::int64_t now) {
  // Normalising needs no database, so it is done before locking, and invalid input fails without
  // waiting for the mutex.
  auto input = normalize_entry_input(raw);
  if (!input) return Unexpected(std::move(input.error()));
  std::lock_guard lock(mutex_);
  return insert_normalized_locked(std::move(*input), now);
}

std::expected<DictionaryEntry, DictionaryError> DictionaryStore::insert_dictionary_row(Locked& locked,
                                                                                       const EntryInput& raw,
                                                                                       std::int64_t now) {
  // Tests that the lock belongs to this very store; with another store's lock, db_ would be used
  // without its mutex. No lock is taken here, as the caller already holds it.
  if (&locked.db_ != &db_) throw std::logic_error("the lock of another dictionary store");
  auto input = normalize_entry_input(raw);
  if (!input) return Unexpected(std::move(input.error()));
  return insert_normalized_locked(std::move(*input), now);
}

std::expected<DictionaryEntry, DictionaryError> DictionaryStore::insert_normalized_locked(EntryInput input,
                                                                                          std::int64_t now) {
  const std::string variants = variants_to_json(input.variants);
  // ?6 stands twice, so six bound values fill seven columns and both times are equal.
  auto st = db_.prepare(
      "INSERT INTO dictionary (canonical_form, reading, variants, description, enabled, created_at_ms, "
      "updated_at_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6)");
  if (!st) return store_error(st.error());
  TRY_SQL(st->bind_text(1, input.canonical_form));
  TRY_SQL(st->bind_text(2, input.reading));
  TRY_SQL(st->bind_text(3, variants));
  TRY_SQL(st->bind_text(4, input.description));
  TRY_SQL(st->bind_int64(5, input.enabled ? 1 : 0));
  TRY_SQL(st->bind_int64(6, now));
  TRY_SQL(st->run());

  DictionaryEntry e;
  // The row id is that of the connection's latest insert; the mutex, still held, keeps another
  // insert of this store from replacing it.
  e.id = db_.last_insert_rowid();
  // The strings are moved out after the statement has run, because the binds above read them.
  e.canonical_form = std::move(input.canonical_form);
  e.reading = std::move(input.reading);
  e.variants = std::move(input.variants);
  e.description = std::move(input.description);
  e.enabled = input.enabled;
  // The row holds `now` as given, but a negative time reads back as 0, so the returned entry shows
  // the same value a later list would.
  e.created_at_ms = e.updated_at_ms = non_negative(now);
  return e;
}

std::expected<DictionaryEntry, DictionaryError> DictionaryStore::merge_into_dictionary(const EntryInput& raw,
                                                                                       std::int64_t now) {
  auto input = normalize_entry_input(raw);
  if (!input) return Unexpected(std::move(input.error()));

  std::lock_guard lock(mutex_);
  // Reads the table directly and leaves kept_ alone; the update below raises total_changes, so the
  // next list call reads again.
  auto all = select_dictionary_entries(db_);
  if (!all) return Unexpected(std::move(all.error()));
  auto found = find_entry_by_canonical_form(*all, input->canonical_form);
  if (!found) return Unexpected(DictionaryError::not_found());
  DictionaryEntry entry = std::move(*found);
  if (entry.variants_unreadable) return Unexpected(DictionaryError::unreadable());

  std::vector<std::string> candidates;
  // An entry without a reading takes the input's. Otherwise its own reading stays: an input
  // reading with the same form (カナ against かな) is dropped, and a different one is offered as a
  // variant, ahead of the input's variants.
  if (!input->reading.empty()) {
    if (entry.reading.empty()) {
      entry.reading = input->reading;
    } else if (normalize_for_matching(entry.reading) != normalize_for_matching(input->reading)) {
      candidates.push_back(input->reading);
    }
  }
  candidates.insert(candidates.end(), input->variants.begin(), input->variants.end());
  for (std::string& c : candidates) {
    // Rebuilt for each candidate so that those just added count too: of カレー and かれー, both with the
    // form かれー, the second is skipped. Spellings equal in form to the canonical form or the
    // reading are left out as well.
    const auto patterns = entry_patterns(entry.reading, entry.variants, entry.canonical_form);
    if (contains_form(patterns, normalize_for_matching(c))) continue;
    entry.variants.push_back(std::move(c));
  }

  // Runs even when no spelling was added, so a merge that changes nothing else still moves the
  // update time.
  auto st = db_.prepare("UPDATE dictionary SET reading = ?1, variants = ?2, updated_at_ms = ?3 WHERE id = ?4");
  if (!st) return store_error(st.error());
  TRY_SQL(st->bind_text(1, entry.reading));
  TRY_SQL(st->bind_text(2, variants_to_json(entry.variants)));
  TRY_SQL(st->bind_int64(3, now));
  TRY_SQL(st->bind_int64(4, entry.id));
  TRY_SQL(st->run());
  // The mutex does not hold back other connections, so the row may have been deleted since the
  // read above.
  if (db_.changes() == 0) return Unexpected(DictionaryError::not_found());
  entry.updated_at_ms = non_negative(now);
  return entry;
}

std::expected<void, DictionaryError> DictionaryStore::update_dictionary_row(
    std::int64_t id, const EntryInput& raw, const std::optional<std::vector<std::string>>& opened_variants,
    std::int64_t now) {
  auto input = normalize_entry_input(raw);
  if (!input) return Unexpected(std::move(input.error()));
  std::lock_guard lock(mutex_);
  return update_normalized_locked(id, *input, opened_variants, now);
}

std::expected<void, DictionaryError> DictionaryStore::update_dictionary_row(
    Locked& locked, std::int64_t id, const EntryInput& raw,
    const std::optional<std::vector<std::string>>& opened_variants, std::int64_t now) {
  if (&locked.db_ != &db_) throw std::logic_error("the lock of another dictionary store");
  auto input = normalize_entry_input(raw);
  if (!input) return Unexpected(std::move(input.error()));
  return update_normalized_locked(id, *input, opened_variants, now);
}

std::expected<void, DictionaryError> DictionaryStore::update_normalized_locked(
    std::int64_t id, const EntryInput& input, const std::optional<std::vector<std::string>>& opened_variants,
    std::int64_t now) {
  // Copied out of the block, because the column can be read only while its statement exists.
  std::string stored_text;
  {
    auto st = db_.prepare("SELECT variants FROM dictionary WHERE id = ?1");
    if (!st) return store_error(st.error());
    TRY_SQL(st->bind_int64(1, id));
    auto row = st->step();
    if (!row) return store_error(row.error());
    if (!*row) return Unexpected(DictionaryError::not_found());
    auto text = st->column_text(0);
    if (!text) return store_error(text.error());
    stored_text = std::move(*text);
  }  // the statement ends here, releasing its read lock before the write
  auto stored = parse_variants_json(stored_text);
  // Tested even without opened_variants, so an edit does not replace stored text that cannot be
  // read.
  if (!stored) return Unexpected(DictionaryError::unreadable());

  std::vector<std::string> variants = input.variants;
  // Example: the editor opened [A], the row now holds [A, B] and the input has [C]. A was seen and
  // taken out, so it stays out; B was added meanwhile and is kept, giving [C, B]. Without
  // opened_variants the input's list simply replaces the stored one.
  if (opened_variants) {
    std::vector<std::string> opened;
    opened.reserve(opened_variants->size());
    // Stored variants were trimmed when written and are compared by bytes below; an untrimmed
    // opened value would not match, and a variant the editor removed would come back.
    for (const std::string& v : *opened_variants) opened.push_back(trimmed(v));
    std::vector<std::u32string> forms;
    for (const std::string& v : variants) forms.push_back(normalize_for_matching(v));
    for (std::string& v : *stored) {
      if (std::ranges::find(opened, v) != opened.end()) continue;  // the editor saw it
      std::u32string form = normalize_for_matching(v);
      if (contains_form(forms, form)) continue;
      // Recorded so that a later unseen variant with the same form is skipped too.
      forms.push_back(std::move(form));
      variants.push_back(std::move(v));
    }
  }

  // created_at_ms is absent from the list, so the entry keeps its creation time.
  auto st = db_.prepare(
      "UPDATE dictionary SET canonical_form = ?1, reading = ?2, variants = ?3, description = ?4, enabled = ?5, "
      "updated_at_ms = ?6 WHERE id = ?7");
  if (!st) return store_error(st.error());
  TRY_SQL(st->bind_text(1, input.canonical_form));
  TRY_SQL(st->bind_text(2, input.reading));
  TRY_SQL(st->bind_text(3, variants_to_json(variants)));
  TRY_SQL(st->bind_text(4, input.description));
  TRY_SQL(st->bind_int64(5, input.enabled ? 1 : 0));
  TRY_SQL(st->bind_int64(6, now));
  TRY_SQL(st->bind_int64(7, id));
  TRY_SQL(st->run());
  if (db_.changes() == 0) return Unexpected(DictionaryError::not_found());
  return {};
}

std::expected<void, DictionaryError> DictionaryStore::set_dictionary_row_enabled(std::int64_t id, bool enabled,
                                                                                 std::int64_t now) {
  std::lock_guard lock(mutex_);
  // Touches just the flag and the time, so an entry with unreadable variants can still be switched
  // on or off.
  auto st = db_.prepare("UPDATE dictionary SET enabled = ?1, updated_at_ms = ?2 WHERE id = ?3");
  if (!st) return store_error(st.error());
  TRY_SQL(st->bind_int64(1, enabled ? 1 : 0));
  TRY_SQL(st->bind_int64(2, now));
  TRY_SQL(st->bind_int64(3, id));
  TRY_SQL(st->run());
  // SQLite counts the rows matched, not the values altered, so setting the flag to the value it
  // already has succeeds; 0 means that no row has this id.
  if (db_.changes() == 0) return Unexpected(DictionaryError::not_found());
  return {};
}

std::expected<void, DictionaryError> DictionaryStore::delete_dictionary_row(std::int64_t id) {
  std::lock_guard lock(mutex_);
  auto st = db_.prepare("DELETE FROM dictionary WHERE id = ?1");
  if (!st) return store_error(st.error());
  TRY_SQL(st->bind_int64(1, id));
  TRY_SQL(st->run());
  // Deleting the same id a second time ends here. A successful delete raises total_changes, so the
  // kept entries are not used again.
  if (db_.changes() == 0) return Unexpected(DictionaryError::not_found());
  return {};
}

#undef TRY_SQL

}  // namespace parlowen::dictionary
