#pragma once
// Text helpers of the field reader: line-break normalisation, and the forms in
// which terminal and console fields show text (rows padded with spaces, a
// space padding a row where a wide character wrapped to the next row).
//
// Only U+0020 counts as a space here; tabs and U+3000 are kept. Pure
// functions; callable from any thread. Texts are UTF-8.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace parlowen::field_reader {

enum class FieldKind : std::uint8_t {
  Plain = 0,     // an ordinary text field: shown as given
  Console = 1,   // a console grid: rows padded to a fixed width
  Terminal = 2,  // a terminal widget: spaces at line ends are not kept
};

// Every "\r\n" becomes "\n", then every remaining "\r" becomes "\n".
[[nodiscard]] std::string normalize_line_breaks(std::string_view text);

// Plain: `text` unchanged. Console and Terminal: trim_line_ends, then the
// spaces at the end of the whole text removed.
[[nodiscard]] std::string normalize_field_text(FieldKind kind, std::string_view text);

// Removes the spaces before each line break and at the end of the text; a
// line break followed by spaces is dropped together with those spaces (the
// row wrapped, joining the two lines).
// Example: trim_line_ends("a  \nb") == "a\nb", trim_line_ends("a\n  b") == "ab"
[[nodiscard]] std::string trim_line_ends(std::string_view text);

// Columns a character takes in a console: 1 below U+0250 and for the
// half-width forms U+FF61-FF9F and U+FFE8-FFEE, 2 for everything else.
[[nodiscard]] std::size_t console_char_width(char32_t c) noexcept;

// Whether the rows of `text` (the pieces before each "\n"; the piece after the
// last one is not a row) form a grid: b is the smallest non-zero row width, at
// least 2, and every row's width is a multiple of b.
struct ConsoleGrid {
  bool is_grid = false;
  std::size_t width = 0;

  friend bool operator==(const ConsoleGrid&, const ConsoleGrid&) = default;
};
[[nodiscard]] ConsoleGrid console_row_width(std::string_view text);

// In a grid of width b, drops each space that stands in a row's last column
// (column b - 1, counted across wrapped rows) before a wide character: the
// console padded the row because the wide character did not fit. A text that
// is not a grid comes back unchanged.
[[nodiscard]] std::string unwrap_console_rows(std::string_view text);

}  // namespace parlowen::field_reader
