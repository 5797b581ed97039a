#pragma once
// Finds the word a user corrected in text the program pasted: compares the
// field's earlier text with its current text and, when the change replaces one
// word by another, answers the pair (word as pasted, word as written).
//
// The changed stretch is widened to whole words by character class: kanji,
// katakana and Latin letters or digits form word bodies, and hiragana joins a
// word only as its ending. Insertions, deletions, changes without word
// characters, long words, line breaks, changes of width or kana form only,
// and trivial words give no pair.
//
// The pair types and the predicates on correction words (matching forms,
// triviality) live in dictionary/correction_forms.h and are shared with the
// dictionary; this module only finds pairs.
//
// Pure functions on code points; callable from any thread.

#include <optional>
#include <string>
#include <string_view>

#include "dictionary/correction_forms.h"

namespace parlowen::edit {

using dictionary::CorrectionPair;

// The correction that turns `old_text` into `new_text`, or nullopt when the
// change is not the replacement of one word worth offering. The words are
// exactly as they stand in the texts (not normalised). A before word may have
// at most 20 code points and an after word at most 30. Invalid UTF-8 is read
// as U+FFFD.
// Example: diff_edit_pair("東京に行く", "東都に行く") == CorrectionPair{"東京", "東都"}
//          diff_edit_pair("今日は東京に行く", "今日は東京都に行く") == nullopt (an insertion)
[[nodiscard]] std::optional<CorrectionPair> diff_edit_pair(std::u32string_view old_text,
                                                           std::u32string_view new_text);
[[nodiscard]] std::optional<CorrectionPair> diff_edit_pair(std::string_view old_text,
                                                           std::string_view new_text);

}  // namespace parlowen::edit
