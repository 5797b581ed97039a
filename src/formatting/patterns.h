#pragma once
// The character classes and regular expressions of the formatting rules, and
// the searches built on them (protected stretches, numbers and identifiers).
//
// Each expression is compiled once per process on first use (a function-local
// static, so concurrent first calls are safe) and shared read-only by all
// threads. A pattern that does not compile is a program defect: the accessor
// throws std::logic_error with the assertion text, which the formatting guard
// turns into keeping the raw text.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "formatting/text_edits.h"

namespace parlowen::formatting {

// Japanese characters: kana, CJK ideographs, half-width katakana and the CJK
// punctuation block from U+3001 (so 、 and 。 are, the ideographic space is not).
[[nodiscard]] bool is_japanese_char(char32_t c) noexcept;
// Tab, space, ideographic space.
[[nodiscard]] bool is_blank(char32_t c) noexcept;
// , 、 ，
[[nodiscard]] bool is_comma(char32_t c) noexcept;
// ! ? 。 ！ ． ？
[[nodiscard]] bool is_sentence_mark(char32_t c) noexcept;
// Blanks, ! , ? ！ ， ． ？ 、 。 (not the ASCII full stop).
[[nodiscard]] bool is_boundary_char(char32_t c) noexcept;

// Quotations, numbers, identifiers and negation words, in that order of preference.
[[nodiscard]] const RE2& protection_regex();
// Numbers or identifiers.
[[nodiscard]] const RE2& number_or_identifier_regex();
// The same, with the number as capture group 1 (group 1 matched = a number).
[[nodiscard]] const RE2& captured_number_or_identifier_regex();

// One non-overlapping match: its byte range and whether capture group 1 took part.
struct RegexMatch {
  ByteRange range;
  bool group1 = false;
};

// Every leftmost-first, non-overlapping match of `re` in text[begin, end),
// scanning left to right. `re` may have at most one capture group.
[[nodiscard]] std::vector<RegexMatch> find_all_matches(const RE2& re, std::string_view text, std::size_t begin,
                                                       std::size_t end);
[[nodiscard]] inline std::vector<RegexMatch> find_all_matches(const RE2& re, std::string_view text) {
  return find_all_matches(re, text, 0, text.size());
}

// Byte ranges of every protected stretch of `text` (matches of protection_regex).
[[nodiscard]] std::vector<ByteRange> find_protected_spans(std::string_view text);

// The numbers and identifiers of `text` as matched substrings, in order.
// Example: find_numbers_and_identifiers("3時にv1.2") == {"3", "v1.2"}
[[nodiscard]] std::vector<std::string> find_numbers_and_identifiers(std::string_view text);

// True when `range` overlaps any of `spans`.
[[nodiscard]] bool overlaps_any(ByteRange range, const std::vector<ByteRange>& spans) noexcept;

}  // namespace parlowen::formatting
