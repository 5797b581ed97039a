// Line-break normalisation and the terminal and console text forms.
#include "field_reader/field_text.h"

#include <string>

#include <gtest/gtest.h>

namespace parlowen::field_reader {
namespace {

struct TextCase {
  const char* name;
  std::string input;
  std::string want;
};

// A pair counts as one break only in the order CR, LF. In "a\r\r\nb" the first CR is a break of
// its own and the CRLF after it is another, so two LFs come out. "\n\r" also gives two.
TEST(FieldText, NormalizesLineBreaks) {
  const TextCase cases[] = {
      {"CRLF", "a\r\nb", "a\nb"},
      {"lone CR", "a\rb", "a\nb"},
      {"CR CR LF", "a\r\r\nb", "a\n\nb"},
      {"LF CR", "a\n\rb", "a\n\nb"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(normalize_line_breaks(c.input), c.want);
  }
}

// Spaces on the two sides of a break act differently. Before it they go and the break stays, but
// spaces after it take the break with them, so "a\n  b" becomes "ab". Only the ASCII space counts
// as trimmable here.
TEST(FieldText, TrimsLineEnds) {
  const TextCase cases[] = {
      {"spaces before a break go, the break stays", "a  \nb", "a\nb"},
      {"a break followed by spaces joins the lines", "a\n  b", "ab"},
      {"space before a final break", "a \n", "a\n"},
      {"spaces at the end", "a  ", "a"},
      {"tabs and ideographic spaces stay", "a\t\n\u3000b", "a\t\n\u3000b"},
      {"spaces inside a line stay", "a b  c", "a b  c"},
      {"Japanese rows", "東京  \n大阪", "東京\n大阪"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trim_line_ends(c.input), c.want);
  }
}

TEST(FieldText, NormalizesByKind) {
  EXPECT_EQ(normalize_field_text(FieldKind::Plain, "a \nb "), "a \nb ");
  EXPECT_EQ(normalize_field_text(FieldKind::Terminal, "a \nb "), "a\nb");
  // The break goes together with the spaces behind it, so no empty last line is left.
  EXPECT_EQ(normalize_field_text(FieldKind::Console, "a\n   "), "a");
}

TEST(FieldText, CharacterWidthBoundaries) {
  // Each pair of values sits on the two sides of a width change: U+0250 starts the wide range, and
  // U+FF61 starts the narrow half-width forms.
  EXPECT_EQ(console_char_width(U'\u024F'), 1u);
  EXPECT_EQ(console_char_width(U'\u0250'), 2u);
  EXPECT_EQ(console_char_width(U'\uFF60'), 2u);
  EXPECT_EQ(console_char_width(U'\uFF61'), 1u);
  EXPECT_EQ(console_char_width(U'\uFF9F'), 1u);
  EXPECT_EQ(console_char_width(U'\uFFE8'), 1u);
  EXPECT_EQ(console_char_width(U'\uFFEE'), 1u);
  EXPECT_EQ(console_char_width(U'あ'), 2u);
}

TEST(FieldText, FindsConsoleGrids) {
  const std::string row80(80, 'x');
  struct GridCase {
    const char* name;
    std::string text;
    ConsoleGrid want;
  };
  // Text after the last break is not a row, so the tail "abc" does no harm until a break follows
  // it. A row may be a multiple of the width: 160 columns count as two rows of 80.
  const GridCase cases[] = {
      {"full rows and a short tail", row80 + "\n" + row80 + "\nabc", {true, 80}},
      {"a short row breaks the grid", row80 + "\nabc\n", {false, 3}},
      {"double-width rows", row80 + row80 + "\n" + row80 + "\n", {true, 80}},
      {"empty rows count as multiples", "\n" + row80 + "\n\n", {true, 80}},
      {"rows of width 1 are no grid", "a\nb\n", {}},
      {"no line break, no rows", row80, {}},
  };
  for (const GridCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(console_row_width(c.text), c.want);
  }
}

TEST(FieldText, UnwrapsPaddingBeforeWrappedWideCharacters) {
  // A console of 80 columns: 79 columns of text, then a wide character that
  // did not fit, so column 80 holds a padding space and the character starts
  // the next row. The rows are padded with spaces to full width.
  const std::string head(79, 'a');
  // The first line is 160 columns, two rows of 80: 79 + 1 padding space, then 4 for the two wide
  // characters + 76 spaces.
  const std::string console = head + " " + "東京" + std::string(76, ' ') + "\n" + std::string(80, 'b') + "\n";
  const std::string unwrapped = unwrap_console_rows(console);
  // Unwrapping drops just the padding space. The 76 trailing spaces stay until
  // normalize_field_text trims them.
  EXPECT_EQ(unwrapped, head + "東京" + std::string(76, ' ') + "\n" + std::string(80, 'b') + "\n");
  EXPECT_EQ(normalize_field_text(FieldKind::Console, unwrapped), head + "東京\n" + std::string(80, 'b') + "\n");

  // A space in the last column before a narrow character is text, not padding.
  const std::string narrow = head + " b" + std::string(79, ' ') + "\n";
  // 79 + 1 + 1 + 79 columns again make 160, so the grid is found and only the narrow "b" keeps the
  // space.
  EXPECT_EQ(unwrap_console_rows(narrow), narrow);
  EXPECT_EQ(unwrap_console_rows("not a grid 東京"), "not a grid 東京");
}

}  // namespace
}  // namespace parlowen::field_reader
