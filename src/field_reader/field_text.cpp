// Text helpers of the field reader; see field_text.h.
//
// trim_line_ends works on bytes: in UTF-8 the bytes of " " and "\n" never
// occur inside a multi-byte character. The console helpers need widths and
// so decode.
#include "field_reader/field_text.h"

#include <algorithm>
#include <vector>

#include "common/utf8.h"

namespace parlowen::field_reader {
namespace {

void drop_trailing_spaces(std::string& s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
}

}  // namespace

std::string normalize_line_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

std::string trim_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i++];
    if (c != '\n') {
      out += c;
      continue;
    }
    drop_trailing_spaces(out);
    if (i < text.size() && text[i] == ' ') {
      while (i < text.size() && text[i] == ' ') ++i;  // a wrapped row: join the lines
    } else {
      out += '\n';
    }
  }
  drop_trailing_spaces(out);
  return out;
}

std::string normalize_field_text(FieldKind kind, std::string_view text) {
  switch (kind) {
    case FieldKind::Plain:
      return std::string(text);
    case FieldKind::Console:
    case FieldKind::Terminal: {
      std::string out = trim_line_ends(text);
      drop_trailing_spaces(out);
      return out;
    }
  }
  return std::string(text);
}

std::size_t console_char_width(char32_t c) noexcept {
  if (c < 0x0250 || (c >= 0xFF61 && c <= 0xFF9F) || (c >= 0xFFE8 && c <= 0xFFEE)) return 1;
  return 2;
}

ConsoleGrid console_row_width(std::string_view text) {
  std::vector<std::size_t> widths;
  std::size_t width = 0;
  for (char32_t c : utf8::decode_lossy(text)) {
    if (c == U'\n') {
      widths.push_back(width);
      width = 0;
    } else {
      width += console_char_width(c);
    }
  }
  // The piece after the last line break (`width` now) is not a row. Rows of
  // width 0 before the first non-empty row do not change the smallest width.
  std::size_t b = 0;
  for (std::size_t w : widths)
    if (w != 0 && (b == 0 || w < b)) b = w;
  if (b < 2) return {};
  const bool grid = std::ranges::all_of(widths, [b](std::size_t w) { return w % b == 0; });
  return {grid, b};
}

std::string unwrap_console_rows(std::string_view text) {
  const ConsoleGrid grid = console_row_width(text);
  if (!grid.is_grid) return std::string(text);
  const std::size_t b = grid.width;
  const std::u32string cps = utf8::decode_lossy(text);
  std::string out;
  out.reserve(text.size());
  std::size_t column = 0;
  for (std::size_t i = 0; i < cps.size(); ++i) {
    const char32_t c = cps[i];
    if (c == U'\n') {
      out += '\n';
      column = 0;
    } else if (c == U' ' && column % b == b - 1 && i + 1 < cps.size() && console_char_width(cps[i + 1]) == 2) {
      ++column;  // padding before a wide character that wrapped
    } else {
      utf8::append(out, c);
      column += console_char_width(c);
    }
  }
  return out;
}

}  // namespace parlowen::field_reader
