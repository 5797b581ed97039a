#pragma once
// The records of the user dictionary as the program holds them: a stored row
// (DictionaryEntry) and an entry as a caller hands it in (EntryInput).

#include <cstdint>
#include <string>
#include <vector>

namespace parlowen::dictionary {

// One row of the table "dictionary".
struct DictionaryEntry {
  std::int64_t id = 0;
  std::string canonical_form;  // the written form that replaces every match; never empty
  std::string reading;         // may be empty
  std::vector<std::string> variants;  // other spellings; empty when the stored text is unreadable
  bool variants_unreadable = false;   // the stored variants text could not be parsed
  std::string description;
  bool enabled = true;
  std::uint64_t created_at_ms = 0;  // a negative stored time reads as 0
  std::uint64_t updated_at_ms = 0;

  friend bool operator==(const DictionaryEntry&, const DictionaryEntry&) = default;
};

// An entry as the page, the CSV import or the pair registration hands it in,
// before trimming (see normalize_entry_input in store.h).
struct EntryInput {
  std::string canonical_form;
  std::string reading;
  std::vector<std::string> variants;
  std::string description;
  bool enabled = true;

  friend bool operator==(const EntryInput&, const EntryInput&) = default;
};

}  // namespace parlowen::dictionary
