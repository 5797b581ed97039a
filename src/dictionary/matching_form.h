#pragma once
// The matching form of dictionary spellings: the one comparison key used by
// the dictionary's search, duplicate test, merge, edit and application, by
// the CSV import's duplicate keys and by the correction pairs of the edit
// watch.
//
// The form maps each code point to exactly one code point (full-width Latin
// letters and digits to ASCII, katakana to hiragana, dash-like marks to the
// prolonged sound mark), so a position in the form is the same position in
// the text it came from. There is deliberately no case folding and no NFKC:
// either would break that one-for-one correspondence.
//
// Pure functions; callable from any thread.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace parlowen::dictionary {

// The matching form of one code point.
// Example: normalize_code_point(U'Ａ') == U'A', normalize_code_point(U'カ') == U'か'
[[nodiscard]] char32_t normalize_code_point(char32_t cp) noexcept;

// The matching form of `text`, one code point for each code point of the
// text. Invalid UTF-8 bytes each become U+FFFD (one code point per byte, the
// same count utf8::count gives). An empty text gives an empty form.
// Example: normalize_for_matching("ＡＢＣカナ") == U"ABCかな"
[[nodiscard]] std::u32string normalize_for_matching(std::string_view text);
[[nodiscard]] std::u32string normalize_for_matching(std::u32string_view code_points);

// The patterns of a dictionary entry: the matching forms of its reading, of
// each variant in order and of its canonical form, in that order, leaving out
// the empty ones. Duplicates stay.
// Example: entry_patterns("", {}, "カレー") == {U"かれー"}
[[nodiscard]] std::vector<std::u32string> entry_patterns(std::string_view reading,
                                                         std::span<const std::string> variants,
                                                         std::string_view canonical_form);

}  // namespace parlowen::dictionary
