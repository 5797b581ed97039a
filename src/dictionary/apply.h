#pragma once
// Correcting a transcript with the user dictionary: the scan that finds every
// occurrence of an enabled entry's reading, variants or canonical form, the
// corrected text with a record of each replacement, and the mapping of
// positions in the corrected text back to the text before correction.
//
// Positions count code points; ranges are half-open [start, end). The scan
// compares matching forms (matching_form.h), which keep one code point per
// code point, so a position in the matching form is a position in the text.
//
// Pure functions and immutable values; callable from any thread.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dictionary/entry.h"

namespace parlowen::dictionary {

struct CodePointRange {
  std::size_t start = 0;
  std::size_t end = 0;

  friend bool operator==(const CodePointRange&, const CodePointRange&) = default;
};

struct DictionaryReplacement {
  std::string matched_text;    // the input's characters as they stood (not in matching form)
  std::string replacement;     // the canonical form written in their place
  CodePointRange input_range;  // in the input text
  CodePointRange output_range; // in DictionaryResult::text

  friend bool operator==(const DictionaryReplacement&, const DictionaryReplacement&) = default;
};

struct DictionaryResult {
  std::string text;                                // the corrected text
  std::vector<DictionaryReplacement> replacements; // in text order

  friend bool operator==(const DictionaryResult&, const DictionaryResult&) = default;
};

struct DictionaryMatch {
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t entry_index = 0;  // position of the entry in the list given (disabled ones counted)

  friend bool operator==(const DictionaryMatch&, const DictionaryMatch&) = default;
};

// The patterns (entry_patterns) of a list of entries' enabled entries,
// grouped for the scan, with each entry's canonical form. Building them is
// most of the cost of applying a large dictionary to a short text, so a
// caller that applies the same list again keeps them (DictionaryStore does).
class DictionaryPatterns {
 public:
  // `entries` are all entries in id order; nothing refers to them afterwards.
  explicit DictionaryPatterns(std::span<const DictionaryEntry> entries);

 private:
  friend std::vector<DictionaryMatch> find_dictionary_matches(std::string_view text,
                                                              const DictionaryPatterns& patterns);
  friend DictionaryResult apply_dictionary(std::string_view text, const DictionaryPatterns& patterns);

  struct Pattern {
    std::u32string form;
    std::size_t entry_index;
  };
  // By first code point, each group in pattern-list order: a pattern whose
  // first code point differs from the text's is never a candidate.
  std::unordered_map<char32_t, std::vector<Pattern>> by_first_;
  std::vector<std::string> canonical_forms_;  // by entry index
};

// Scans `text` left to right for the patterns (entry_patterns) of the
// enabled entries. At each position the longest pattern wins, ties going to
// the earlier entry; after a match the scan continues at its end, so matches
// never overlap. A pattern that begins (ends) with an ASCII letter, digit or
// underscore does not match where the text has such a character just before
// (after) it: Latin words match only whole, Japanese anywhere.
[[nodiscard]] std::vector<DictionaryMatch> find_dictionary_matches(std::string_view text,
                                                                   const DictionaryPatterns& patterns);
[[nodiscard]] std::vector<DictionaryMatch> find_dictionary_matches(std::string_view text,
                                                                   std::span<const DictionaryEntry> entries);

struct CanonicalSpan {
  std::string_view canonical_form;
  std::size_t start = 0;
  std::size_t end = 0;
};

// Writes `text` with each span (in text order, not overlapping) replaced by
// its canonical form. A span already spelled exactly as its canonical form is
// copied and not recorded.
[[nodiscard]] DictionaryResult build_dictionary_output(std::string_view text, std::span<const CanonicalSpan> spans);

// find_dictionary_matches, then build_dictionary_output with each match's
// canonical form. `entries` are all entries in id order. An empty text or
// list gives the text unchanged with no replacements.
[[nodiscard]] DictionaryResult apply_dictionary(std::string_view text, std::span<const DictionaryEntry> entries);
// The same with the entries' patterns built beforehand; the result is the one
// apply_dictionary gives on the entries they were built from.
[[nodiscard]] DictionaryResult apply_dictionary(std::string_view text, const DictionaryPatterns& patterns);

// Maps ranges of the corrected text to the text before correction. Positions
// outside a written canonical form move by the length differences of the
// replacements before them; a range that starts or ends inside one widens to
// the whole matched span. With no replacements every range comes back as is.
// Example: with "xかれーy" corrected to "xカレーライスy", the range (5, 8) maps to (1, 5).
[[nodiscard]] std::vector<CodePointRange> map_ranges_to_original(std::span<const CodePointRange> ranges,
                                                                 std::span<const DictionaryReplacement> replacements);

}  // namespace parlowen::dictionary
