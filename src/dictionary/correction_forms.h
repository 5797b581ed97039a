#pragma once
// Small predicates and conversions on the words of a user's correction, shared
// by the edit watch, the correction-pair store and the dictionary: the
// matching forms of a pair, whether a word is already a form of a dictionary
// entry, and whether a word is too small to offer as a correction.
//
// Pure functions; callable from any thread.

#include <span>
#include <string>
#include <string_view>

#include "dictionary/entry.h"

namespace parlowen::dictionary {

// A correction noticed after a paste: the word as pasted and the word the
// user wrote in its place, exactly as they stood in the field (not trimmed).
struct CorrectionPair {
  std::string before;
  std::string after;

  friend bool operator==(const CorrectionPair&, const CorrectionPair&) = default;
};

// The identity of a correction pair: both sides in matching form, as text.
struct PairMatchForms {
  std::string before_form;
  std::string after_form;

  friend bool operator==(const PairMatchForms&, const PairMatchForms&) = default;
};

// The code points as UTF-8, in order, nothing added or dropped.
[[nodiscard]] std::string chars_to_string(std::u32string_view code_points);

// Both sides of `pair` passed through normalize_for_matching and joined back
// into text; nothing is trimmed.
// Example: pair_match_forms({"カナ ", "ＡＢ"}) == {"かな ", "AB"}
[[nodiscard]] PairMatchForms pair_match_forms(const CorrectionPair& pair);

// True when the matching form of `text` is not empty and equals one of the
// patterns (entry_patterns) of one of `entries`, enabled or not.
[[nodiscard]] bool matches_dictionary_entry(std::string_view text,
                                            std::span<const DictionaryEntry> entries);

// True when every code point lies in hiragana (U+3041-3096, U+309D-309F),
// katakana (U+30A1-30FA, U+30FC-30FE) or half-width katakana (U+FF66-FF9F);
// false for an empty text. The middle dot U+30FB and the combining sound
// marks are not kana here.
[[nodiscard]] bool is_kana_only(std::u32string_view code_points) noexcept;
[[nodiscard]] bool is_kana_only(std::string_view text);

// True when a correction of `text` is too small to offer: its matching form,
// not counting the half-width sound marks U+FF9E/U+FF9F, is one character, or
// at most two kana, or all ASCII digits. An empty text answers false.
// Example: is_trivial_form("ア") and is_trivial_form("１２３") are true,
// is_trivial_form("あいう") is false.
[[nodiscard]] bool is_trivial_form(std::string_view text);

}  // namespace parlowen::dictionary
