#include "common/json_strict.h"

#include <gtest/gtest.h>

namespace parlowen::json_strict {
namespace {

struct RejectCase {
  const char* name;
  std::string_view text;
  JsonErrorKind kind;
  std::size_t line, column;
  std::string_view detail;  // checked for DuplicateKey only
};
constexpr RejectCase kRejectCases[] = {
    {"byte-order mark", "\xEF\xBB\xBF{}", JsonErrorKind::ByteOrderMark, 1, 1, ""},
    {"invalid byte inside a string", "{\n  \"a\": \"x\xFF\"\n}", JsonErrorKind::InvalidUtf8, 2, 10, ""},
    {"overlong slash outside a string", "\xC0\xAF", JsonErrorKind::InvalidUtf8, 1, 1, ""},
    {"cut sequence at the end", "\"あ\xE3\x81", JsonErrorKind::InvalidUtf8, 1, 3, ""},
    {"invalid bytes win over a mark", "\xEF\xBB\xBF\xFF", JsonErrorKind::InvalidUtf8, 1, 2, ""},
    {"key twice with equal values", R"({"a": 1, "a": 1})", JsonErrorKind::DuplicateKey, 1, 10, "a"},
    {"key twice in a nested object", "{\"o\": {\"k\": true,\n \"k\": false}}", JsonErrorKind::DuplicateKey, 2, 2, "k"},
    {"key with an escaped quote", R"({"a\"b": 1, "a\"b": 2})", JsonErrorKind::DuplicateKey, 1, 13, "a\"b"},
    {"letter after the object", "{} x", JsonErrorKind::TrailingCharacters, 1, 4, ""},
    {"second value", "{}\n{}", JsonErrorKind::TrailingCharacters, 2, 1, ""},
    {"second number", "1 2", JsonErrorKind::TrailingCharacters, 1, 3, ""},
    {"empty text", "", JsonErrorKind::Syntax, 1, 1, ""},
    {"white space only", " \n", JsonErrorKind::Syntax, 2, 1, ""},
    {"comma before the brace", R"({"a":1,})", JsonErrorKind::Syntax, 1, 8, ""},
    {"column counts code points", R"(["日本", x])", JsonErrorKind::Syntax, 1, 8, ""},
    {"number beyond a double", R"({"a": 1e400})", JsonErrorKind::Syntax, 1, 7, ""},
};

TEST(JsonStrictParse, RejectsWithKindAndPlace) {
  for (const RejectCase& c : kRejectCases) {
    SCOPED_TRACE(c.name);
    const auto got = parse(c.text);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, c.kind) << describe(got.error());
    EXPECT_EQ(got.error().line, c.line);
    EXPECT_EQ(got.error().column, c.column);
    if (c.kind == JsonErrorKind::DuplicateKey) {
      EXPECT_EQ(got.error().detail, c.detail);
    }
    if (c.kind == JsonErrorKind::Syntax) {
      EXPECT_FALSE(got.error().detail.empty());
    }
  }
}

TEST(JsonStrictParse, AcceptsSameKeyInDifferentObjectsAndSurroundingWhiteSpace) {
  const auto got = parse(" \t\r\n{\"a\": [1, {\"a\": 2}, {\"a\": 3}], \"b\": {\"a\": \"あ\"}} \r\n");
  ASSERT_TRUE(got.has_value()) << describe(got.error());
  EXPECT_EQ(got->at("a").at(2).at("a"), 3);
  EXPECT_EQ(got->at("b").at("a"), "あ");
}

TEST(JsonStrictParse, KeepsTheNumberKindsCallersCheck) {
  const auto got = parse("[1500, -1, 1500.0, 1e3, 18446744073709551616]");
  ASSERT_TRUE(got.has_value()) << describe(got.error());
  EXPECT_TRUE(got->at(0).is_number_unsigned());
  EXPECT_TRUE(got->at(1).is_number_integer() && !got->at(1).is_number_unsigned());
  EXPECT_TRUE(got->at(2).is_number_float());
  EXPECT_TRUE(got->at(3).is_number_float());
  EXPECT_TRUE(got->at(4).is_number_float()) << "past 64 bits is not an integer";
}

}  // namespace
}  // namespace parlowen::json_strict
