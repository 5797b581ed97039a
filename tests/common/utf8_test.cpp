#include "common/utf8.h"

#include <gtest/gtest.h>

namespace parlowen::utf8 {
namespace {

struct SliceCase {
  const char* name;
  std::string_view text;
  std::size_t begin, end;
  std::string_view want;
};
constexpr SliceCase kSliceCases[] = {
    {"ascii", "abc", 1, 3, "bc"},
    {"kana are one point", "あいう", 0, 2, "あい"},
    {"four-byte emoji", "a😀b", 1, 2, "😀"},
    {"empty range", "あい", 1, 1, ""},
    {"reversed range", "あい", 2, 1, ""},
    {"end past the text", "あい", 1, 9, "い"},
};

TEST(Utf8, SliceCutsAtCodePoints) {
  for (const SliceCase& c : kSliceCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(slice(c.text, c.begin, c.end), c.want);
  }
}

struct ValidCase {
  const char* name;
  std::string_view bytes;
  bool valid;
};
constexpr ValidCase kValidCases[] = {
    {"empty", "", true},
    {"mixed", "aé日😀", true},
    {"lone continuation", "\x80", false},
    {"overlong slash", "\xC0\xAF", false},
    {"surrogate", "\xED\xA0\x80", false},
    {"above U+10FFFF", "\xF4\x90\x80\x80", false},
    {"truncated", "\xE3\x81", false},
    {"truncated at end after ascii", "a\xF0\x9F\x98", false},
};

TEST(Utf8, ValidationRejectsMalformedSequences) {
  for (const ValidCase& c : kValidCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid(c.bytes), c.valid);
    EXPECT_EQ(decode(c.bytes).has_value(), c.valid);
  }
}

TEST(Utf8, RoundTripAndCounting) {
  const std::string text = "aé日😀";
  const auto cps = decode(text);
  ASSERT_TRUE(cps);
  EXPECT_EQ(*cps, U"aé日😀");
  EXPECT_EQ(encode(*cps), text);
  EXPECT_EQ(count(text), 4u);
  EXPECT_EQ(byte_offset(text, 2), 3u);
  EXPECT_EQ(byte_offset(text, 99), text.size());
  EXPECT_EQ(index_of_byte(text, 6), 3u);
  EXPECT_EQ(sanitize("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
}

}  // namespace
}  // namespace parlowen::utf8
