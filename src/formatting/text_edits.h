#pragma once
// Byte ranges, the character table and the edit helpers that the rule pass
// and the language-model pass share: every edit is collected as a byte range of
// the raw text, merged, applied once, and reported in characters (code points).
//
// Texts are expected to be valid UTF-8; an invalid byte counts as one
// character (U+FFFD), as in common/utf8.h, so no input can put an offset off
// the table. All functions are pure and callable from any thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace parlowen::formatting {

// A half-open byte range [start, end) of a UTF-8 text, on character boundaries.
struct ByteRange {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// A half-open range [start, end) counted in characters of a text.
struct CharRange {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const CharRange&, const CharRange&) = default;
};

// A byte range that is deleted and replaced by one character.
struct Replacement {
  ByteRange range;
  char32_t ch = 0;
  friend bool operator==(const Replacement&, const Replacement&) = default;
};

// True when the ranges share at least one byte (each starts before the other ends).
[[nodiscard]] constexpr bool overlaps(ByteRange a, ByteRange b) noexcept {
  return a.start < b.end && b.start < a.end;
}

// Unicode White_Space (what "blank" or "whitespace only" means for checks on
// whole texts; the rules' own blank sets are narrower).
[[nodiscard]] bool is_white_space(char32_t c) noexcept;

// True when `text` is empty or holds only White_Space characters.
[[nodiscard]] bool is_blank_text(std::string_view text) noexcept;

// The characters of a text with their byte offsets, decoded once.
// Example: CharTable("aあ").offset(1) == 1, .offset(2) == 4, .at(1) == U'あ'
class CharTable {
 public:
  explicit CharTable(std::string_view text);

  // Number of characters.
  [[nodiscard]] std::size_t size() const noexcept { return chars_.size(); }
  // Character `i` (< size()).
  [[nodiscard]] char32_t at(std::size_t i) const noexcept { return chars_[i]; }
  // Byte offset of character `i`; size() gives the text's byte length.
  [[nodiscard]] std::size_t offset(std::size_t i) const noexcept { return offsets_[i]; }
  // Index of the character starting at byte `byte` (or of the first one after
  // it); the byte length gives size().
  [[nodiscard]] std::size_t index_of(std::size_t byte) const noexcept;

 private:
  std::vector<char32_t> chars_;
  std::vector<std::size_t> offsets_;  // size() + 1 entries, the last is the byte length
};

// Sorts `ranges` by start, then end, and merges them in one pass. A range that
// starts before the end of the last kept range extends it; with
// `join_touching`, a range starting exactly at that end is joined as well.
// Example: {(0,3), (3,6)} stays two ranges, or becomes (0,6) when joining.
[[nodiscard]] std::vector<ByteRange> sort_and_merge(std::vector<ByteRange> ranges, bool join_touching);

// Deletes the ascending, disjoint `deletions` from `text`. Where a replacement
// has exactly a deletion's bounds, its character takes the deletion's place
// (the first such replacement); any other replacement has no effect.
[[nodiscard]] std::string apply_text_edits(std::string_view text, const std::vector<ByteRange>& deletions,
                                           const std::vector<Replacement>& replacements);

// Converts byte ranges of `text` to character ranges of the same text.
// Example: to_char_ranges("あいう", {(3, 9)}) == {(1, 3)}
[[nodiscard]] std::vector<CharRange> to_char_ranges(std::string_view text, const std::vector<ByteRange>& ranges);

}  // namespace parlowen::formatting
