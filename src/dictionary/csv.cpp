// Dictionary CSV import and export; see csv.h.
#include "dictionary/csv.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "common/log.h"
#include "common/utf8.h"
#include "dictionary/matching_form.h"
#include "dictionary/unicode_text.h"

namespace parlowen::dictionary {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::array<std::string_view, 5> kFiveColumnHeader = {"canonical_form", "reading", "variants",
                                                               "description", "enabled"};
constexpr std::array<std::string_view, 2> kTwoColumnHeader = {"reading", "display"};

// The reader's state between characters.
struct CsvReader {
  std::vector<CsvRecord> records;
  std::vector<std::string> fields;
  std::string field;
  bool field_quoted = false;  // the current field has opened a quote
  std::uint64_t line = 1;     // the physical line being read
  std::uint64_t record_line = 1;

  void end_field() {
    fields.push_back(std::move(field));
    field.clear();
    field_quoted = false;
  }

  // Ends the record: a record of one empty, unquoted field is an empty line
  // and dropped.
  void finish_csv_record(bool unterminated) {
    const bool blank = fields.empty() && field.empty() && !field_quoted;
    end_field();
    if (!blank) records.push_back(CsvRecord{std::move(fields), record_line, unterminated});
    fields.clear();
  }
};

// Length of the line break at text[i] (CR LF is one break), or 0.
std::size_t line_break_at(std::string_view text, std::size_t i) noexcept {
  if (text[i] == '\n') return 1;
  if (text[i] == '\r') return (i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
  return 0;
}

bool needs_quotes(std::string_view field) noexcept {
  return field.find_first_of("\n\r\",;") != std::string_view::npos;
}

template <std::size_t N>
bool is_header(const CsvRecord& r, const std::array<std::string_view, N>& names) {
  if (r.fields.size() != N) return false;
  for (std::size_t i = 0; i < N; ++i)
    if (r.fields[i] != names[i]) return false;
  return true;
}

// The enabled field: trimmed, ASCII capitals folded, "true" or "false".
std::optional<bool> parse_enabled(std::string_view field) {
  std::string t(trim_white_space(field));
  for (char& c : t)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (t == "true") return true;
  if (t == "false") return false;
  return std::nullopt;
}

// The entry input of one row, or nullopt when the row is invalid.
std::optional<EntryInput> row_input(const CsvRecord& r, std::size_t columns) {
  if (r.unterminated || r.fields.size() != columns) return std::nullopt;
  EntryInput input;
  if (columns == kTwoColumnHeader.size()) {
    input.reading = r.fields[0];
    input.canonical_form = r.fields[1];
    input.enabled = true;
  } else {
    const std::optional<bool> enabled = parse_enabled(r.fields[4]);
    if (!enabled) return std::nullopt;
    input.canonical_form = unguard_csv_field(r.fields[0]);
    input.reading = unguard_csv_field(r.fields[1]);
    input.variants = split_variants(unguard_csv_field(r.fields[2]));
    input.description = unguard_csv_field(r.fields[3]);
    input.enabled = *enabled;
  }
  auto normalized = normalize_entry_input(input);
  if (!normalized) return std::nullopt;
  return std::move(*normalized);
}

std::string_view failure_kind(CsvFailure::Kind k) {
  switch (k) {
    case CsvFailure::Kind::NotUtf8: return "not-utf8";
    case CsvFailure::Kind::UnknownHeader: return "unknown-header";
    case CsvFailure::Kind::File: return "file";
    case CsvFailure::Kind::Store: return "store";
    case CsvFailure::Kind::TooLarge: return "too-large";
    case CsvFailure::Kind::Link: return "link";
  }
  std::unreachable();
}

}  // namespace

std::vector<CsvRecord> read_csv_records(std::string_view text) {
  CsvReader r;
  bool in_quotes = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (in_quotes) {
      if (c == '"') {
        if (i + 1 < text.size() && text[i + 1] == '"') {
          r.field.push_back('"');
          i += 2;
        } else {
          in_quotes = false;  // what follows is read by the rules outside quotes
          ++i;
        }
      } else if (std::size_t br = line_break_at(text, i)) {
        r.field.push_back('\n');
        ++r.line;
        i += br;
      } else {
        r.field.push_back(c);
        ++i;
      }
      continue;
    }
    if (c == '"' && r.field.empty() && !r.field_quoted) {
      in_quotes = true;
      r.field_quoted = true;
      ++i;
    } else if (c == ',') {
      r.end_field();
      ++i;
    } else if (std::size_t br = line_break_at(text, i)) {
      r.finish_csv_record(false);
      ++r.line;
      r.record_line = r.line;
      i += br;
    } else {
      r.field.push_back(c);
      ++i;
    }
  }
  r.finish_csv_record(in_quotes);
  return std::move(r.records);
}

bool starts_like_formula(std::string_view text) noexcept {
  const std::size_t first = text.find_first_not_of('\'');
  if (first == std::string_view::npos) return false;
  const char c = text[first];
  return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r';
}

std::string unguard_csv_field(std::string_view field) {
  if (field.starts_with('\'') && starts_like_formula(field.substr(1))) return std::string(field.substr(1));
  return std::string(field);
}

void write_csv_row(std::string& out, std::span<const std::string_view> fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out.push_back(',');
    std::string value = starts_like_formula(fields[i]) ? "'" + std::string(fields[i]) : std::string(fields[i]);
    if (!needs_quotes(value)) {
      out += value;
      continue;
    }
    out.push_back('"');
    for (char c : value) {
      if (c == '"') out.push_back('"');
      out.push_back(c);
    }
    out.push_back('"');
  }
  out += "\r\n";
}

std::vector<std::string> split_variants(std::string_view field) {
  std::vector<std::string> pieces;
  for (;;) {
    const std::size_t semi = field.find(';');
    pieces.emplace_back(field.substr(0, semi));
    if (semi == std::string_view::npos) return pieces;
    field.remove_prefix(semi + 1);
  }
}

void add_duplicate_keys(KeySet& reading_keys, KeySet& canonical_keys, std::string_view reading,
                        std::string_view canonical_form) {
  std::u32string reading_key = normalize_for_matching(trim_white_space(reading));
  if (!reading_key.empty()) reading_keys.insert(std::move(reading_key));
  canonical_keys.insert(normalize_for_matching(trim_white_space(canonical_form)));
}

std::string display_text(const CsvImportError& e) {
  switch (e.kind) {
    case CsvImportError::Kind::Store: return fmt::format("{}（{} 件は追加済み）", display_text(e.store_error), e.added);
    case CsvImportError::Kind::NotUtf8: return "CSV が UTF-8 ではありません";
    case CsvImportError::Kind::UnknownHeader: return "CSV の見出しが取り込める形ではありません";
  }
  std::unreachable();
}

std::expected<ImportResult, CsvImportError> import_dictionary_csv_body(DictionaryStore& store,
                                                                     std::string_view bytes, std::int64_t now) {
  if (!utf8::is_valid(bytes)) return std::unexpected(CsvImportError{CsvImportError::Kind::NotUtf8, {}, 0});
  if (bytes.starts_with(kBom)) bytes.remove_prefix(kBom.size());

  const std::vector<CsvRecord> records = read_csv_records(bytes);
  std::size_t columns = 0;
  if (!records.empty() && is_header(records.front(), kFiveColumnHeader)) columns = kFiveColumnHeader.size();
  if (!records.empty() && is_header(records.front(), kTwoColumnHeader)) columns = kTwoColumnHeader.size();
  if (columns == 0) return std::unexpected(CsvImportError{CsvImportError::Kind::UnknownHeader, {}, 0});

  auto existing = store.list_dictionary_entries();
  if (!existing) return std::unexpected(CsvImportError{CsvImportError::Kind::Store, std::move(existing.error()), 0});
  KeySet reading_keys;
  KeySet canonical_keys;
  for (const DictionaryEntry& e : *existing) add_duplicate_keys(reading_keys, canonical_keys, e.reading, e.canonical_form);

  ImportResult result;
  for (std::size_t k = 1; k < records.size(); ++k) {
    const CsvRecord& record = records[k];
    std::optional<EntryInput> input = row_input(record, columns);
    if (!input) {
      result.invalid_lines.push_back(record.line);
      continue;
    }
    const std::u32string reading_key = normalize_for_matching(input->reading);
    const bool duplicate = (!reading_key.empty() && reading_keys.contains(reading_key)) ||
                           canonical_keys.contains(normalize_for_matching(input->canonical_form));
    if (duplicate) {
      result.duplicate_lines.push_back(record.line);
      continue;
    }
    auto inserted = store.insert_dictionary_row(*input, now);
    if (!inserted)
      return std::unexpected(CsvImportError{CsvImportError::Kind::Store, std::move(inserted.error()), result.added});
    add_duplicate_keys(reading_keys, canonical_keys, input->reading, input->canonical_form);
    ++result.added;
  }
  return result;
}

ExportBody export_dictionary_csv_body(std::span<const DictionaryEntry> entries) {
  ExportBody body;
  body.bytes = kBom;
  write_csv_row(body.bytes, kFiveColumnHeader);
  for (const DictionaryEntry& e : entries) {
    std::string variants;
    for (std::size_t i = 0; i < e.variants.size(); ++i) {
      if (i > 0) variants.push_back(';');
      variants += e.variants[i];
    }
    const std::array<std::string_view, 5> row = {e.canonical_form, e.reading, variants, e.description,
                                                 e.enabled ? "true" : "false"};
    write_csv_row(body.bytes, row);
    if (e.variants_unreadable) ++body.variants_unreadable;
  }
  return body;
}

CsvFailure csv_import_failure(const CsvImportError& error) {
  log_line(display_text(error));
  switch (error.kind) {
    case CsvImportError::Kind::Store: return CsvFailure{CsvFailure::Kind::Store, error.added};
    case CsvImportError::Kind::NotUtf8: return CsvFailure{CsvFailure::Kind::NotUtf8, 0};
    case CsvImportError::Kind::UnknownHeader: return CsvFailure{CsvFailure::Kind::UnknownHeader, 0};
  }
  std::unreachable();
}

nlohmann::ordered_json serialize_import_result(const ImportResult& r) {
  nlohmann::ordered_json j;
  j["added"] = r.added;
  j["skippedDuplicate"] = static_cast<std::uint64_t>(r.duplicate_lines.size());
  j["skippedInvalid"] = static_cast<std::uint64_t>(r.invalid_lines.size());
  j["duplicateLines"] = r.duplicate_lines;
  j["invalidLines"] = r.invalid_lines;
  return j;
}

nlohmann::ordered_json serialize_export_result(const ExportResult& r) {
  nlohmann::ordered_json j;
  j["count"] = r.count;
  j["variantsUnreadable"] = r.variants_unreadable;
  return j;
}

nlohmann::ordered_json serialize_csv_failure(const CsvFailure& f) {
  nlohmann::ordered_json j;
  j["kind"] = failure_kind(f.kind);
  if (f.kind == CsvFailure::Kind::Store) j["added"] = f.added;
  return j;
}

}  // namespace parlowen::dictionary
