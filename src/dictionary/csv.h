#pragma once
// Dictionary CSV files: the reader and writer, the formula guard, and the
// import and export procedures working on whole files held in memory (the
// commands read and write the files).
//
// File format, as written: UTF-8 with a byte-order mark; rows end with CR LF;
// the header "canonical_form,reading,variants,description,enabled"; variants
// joined by ";"; enabled as "true"/"false". A field that starts like a
// spreadsheet formula gets one apostrophe in front; a field holding LF, CR,
// '"', ',' or ';' is quoted with '"' doubled. The import also takes the
// two-column form "reading,display", LF, CR LF or a lone CR as line breaks,
// and reports skipped rows by the physical line they start on.
//
// Threads: runs on the calling command's thread. The import takes the store's
// lock once for its first read and once per inserted row, never across the
// whole import: other writers may come between two rows.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "dictionary/entry.h"
#include "dictionary/store.h"

namespace parlowen::dictionary {

// One record of a CSV text, in file order.
struct CsvRecord {
  std::vector<std::string> fields;
  std::uint64_t line = 0;     // physical line of its first character, from 1
  bool unterminated = false;  // the text ended inside quotes (only the last record)

  friend bool operator==(const CsvRecord&, const CsvRecord&) = default;
};

// Reads `text` (valid UTF-8, byte-order mark already removed) into records.
// A line holding nothing at all is no record, but counts in the line numbers.
// A line break inside quotes is stored as LF.
[[nodiscard]] std::vector<CsvRecord> read_csv_records(std::string_view text);

// True when `text`, after any leading apostrophes, begins with '=', '+',
// '-', '@', TAB or CR. Empty text and text of apostrophes only answer false.
[[nodiscard]] bool starts_like_formula(std::string_view text) noexcept;

// `field` without its first character when that is an apostrophe and the
// rest starts like a formula; otherwise `field` unchanged.
// Example: unguard_csv_field("'=1") == "=1", unguard_csv_field("'a") == "'a"
[[nodiscard]] std::string unguard_csv_field(std::string_view field);

// Appends one row to `out`: the fields guarded, quoted where needed, joined
// by commas and ended by CR LF.
void write_csv_row(std::string& out, std::span<const std::string_view> fields);

// The pieces of a variants field between semicolons, empty ones included
// ("" gives one empty piece).
[[nodiscard]] std::vector<std::string> split_variants(std::string_view field);

// Duplicate keys of an import: matching forms of trimmed texts.
using KeySet = std::unordered_set<std::u32string>;

// Adds the matching form of the trimmed reading to `reading_keys` when it is
// not empty, and that of the trimmed canonical form to `canonical_keys`.
void add_duplicate_keys(KeySet& reading_keys, KeySet& canonical_keys, std::string_view reading,
                        std::string_view canonical_form);

// The largest file an import reads, 10 MiB. A row is a few dozen bytes, so
// this holds well over 100,000 entries, far more than a dictionary kept by
// hand (and every dictation walks every entry); the cap keeps a wrongly
// chosen file (a recording, a disk image) from being read whole into memory.
inline constexpr std::size_t kMaxImportBytes = 10 * 1024 * 1024;

struct ImportResult {
  std::uint64_t added = 0;
  std::vector<std::uint64_t> duplicate_lines;  // in file order
  std::vector<std::uint64_t> invalid_lines;    // in file order

  friend bool operator==(const ImportResult&, const ImportResult&) = default;
};

struct CsvImportError {
  enum class Kind { Store, NotUtf8, UnknownHeader };
  Kind kind = Kind::Store;
  DictionaryError store_error;  // for Store
  std::uint64_t added = 0;      // for Store: rows inserted before the failure; they stay

  friend bool operator==(const CsvImportError&, const CsvImportError&) = default;
};
// "CSV が UTF-8 ではありません", "CSV の見出しが取り込める形ではありません", or
// the store's text followed by "（{added} 件は追加済み）".
[[nodiscard]] std::string display_text(const CsvImportError& e);

// Imports a whole file. Refuses a file that is not valid UTF-8 (NotUtf8) or
// whose first record is neither header (UnknownHeader) without touching the
// dictionary. Rows that cannot be read, or repeat a reading or canonical form
// (matching form) of an existing entry or an earlier row, are skipped and
// listed by line. Every inserted entry gets `now` as both times. Store when
// the first read or an insert fails; rows inserted before stay.
[[nodiscard]] std::expected<ImportResult, CsvImportError> import_dictionary_csv_body(DictionaryStore& store,
                                                                                   std::string_view bytes,
                                                                                   std::int64_t now);

struct ExportBody {
  std::string bytes;
  std::uint64_t variants_unreadable = 0;  // entries written with an empty variants field
};

// The file for `entries` (id order): byte-order mark, header, one row each.
[[nodiscard]] ExportBody export_dictionary_csv_body(std::span<const DictionaryEntry> entries);

struct ExportResult {
  std::uint64_t count = 0;
  std::uint64_t variants_unreadable = 0;
};

// The error answer of the two CSV commands.
struct CsvFailure {
  // TooLarge: the file to import is above kMaxImportBytes. Link: the export's
  // target is a symbolic link, which is neither replaced nor written through.
  enum class Kind { NotUtf8, UnknownHeader, File, Store, TooLarge, Link };
  Kind kind = Kind::Store;
  std::uint64_t added = 0;  // for Store

  friend bool operator==(const CsvFailure&, const CsvFailure&) = default;
};

// Writes display_text(error) as one log line and answers the page's failure.
[[nodiscard]] CsvFailure csv_import_failure(const CsvImportError& error);

// {"added", "skippedDuplicate", "skippedInvalid", "duplicateLines", "invalidLines"}
[[nodiscard]] nlohmann::ordered_json serialize_import_result(const ImportResult& result);
// {"count", "variantsUnreadable"}
[[nodiscard]] nlohmann::ordered_json serialize_export_result(const ExportResult& result);
// {"kind": "not-utf8" | "unknown-header" | "file" | "store" | "too-large" | "link"}, with "added" for "store".
[[nodiscard]] nlohmann::ordered_json serialize_csv_failure(const CsvFailure& failure);

}  // namespace parlowen::dictionary
