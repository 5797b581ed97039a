// Semantic version parsing and precedence.

#include "update/semver.h"

#include <gtest/gtest.h>

namespace parlowen::update {
namespace {

// Only neighbours are compared, each pair in both directions, so the table must stay sorted for
// the test to mean anything.
TEST(SemVer, PrecedenceFollowsTheRules) {
  // Numeric parts compare as numbers, not text: beta.2 comes before beta.11, and 1.2.0 before
  // 1.10.0. The last major is 2^64 - 1, the largest value 64 unsigned bits can hold.
  const char* ascending[] = {"0.9.9",         "1.0.0-alpha",      "1.0.0-alpha.1", "1.0.0-alpha.beta",
                             "1.0.0-beta",    "1.0.0-beta.2",     "1.0.0-beta.11", "1.0.0-rc.1",
                             "1.0.0+build.9", "1.2.0",            "1.10.0",        "18446744073709551615.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    SCOPED_TRACE(std::string(ascending[i]) + " < " + ascending[i + 1]);
    const auto a = parse_semver(ascending[i]);
    const auto b = parse_semver(ascending[i + 1]);
    // Stops here on a parse failure, because the next lines dereference both optionals.
    ASSERT_TRUE(a && b);
    EXPECT_EQ(compare_semver(*a, *b), std::strong_ordering::less);
    EXPECT_EQ(compare_semver(*b, *a), std::strong_ordering::greater);
  }
  // Build metadata takes no part in precedence.
  EXPECT_EQ(compare_semver(*parse_semver("1.4.0+a"), *parse_semver("1.4.0+b")), std::strong_ordering::equal);
}

TEST(SemVer, RejectsWhatIsNotASemanticVersion) {
  // 18446744073709551616 is 2^64, one past the largest accepted major, so it must be refused
  // rather than wrap to 0.
  const char* bad[] = {"",       "1.4",       "1.4.0.1",  "v1.4.0",   "01.4.0",       "1.4.0-",
                       "1.4.0+", "1.4.0-01",  "1.4.0-a..b", "1.4.x", "1.4.0-a_b", "18446744073709551616.0.0",
                       "../1.0.0"};
  for (const char* text : bad) EXPECT_EQ(parse_semver(text).has_value(), false) << text;
}

}  // namespace
}  // namespace parlowen::update
