// Span and context helpers of the edit watch.
#include "edit_watch/watch_spans.h"

#include <optional>

#include <gtest/gtest.h>

namespace parlowen::edit_watch {
namespace {

TEST(WatchSpans, ChangedSpanCountsTheSuffixAfterThePrefix) {
  // The fields are the shared start, the end in the old text and the end in the new: "bc" at [1,
  // 3) became "x" at [1, 2).
  EXPECT_EQ(changed_span(U"abcd", U"axd"), (ChangedSpan{1, 3, 2}));
  // The prefix takes both letters first, leaving nothing for the suffix to match.
  EXPECT_EQ(changed_span(U"aaa", U"aa"), (ChangedSpan{2, 3, 2}));  // not {0, 1, 0}
  EXPECT_EQ(changed_span(U"東京", U"東京"), (ChangedSpan{2, 2, 2}));
}

TEST(WatchSpans, DeletionSpan) {
  struct Case {
    const char* name;
    std::u32string_view a, b;
    // The two numbers are the earliest and latest index where the deletion can have started. From
    // "aaa" to "aa" any of the three letters may be the lost one, hence 0 to 2.
    std::optional<DeletionSpan> want;
  };
  const Case cases[] = {
      {"a word deleted", U"明日は大阪で会議", U"明日はで会議", DeletionSpan{3, 3}},
      {"ambiguous place in a repeated run", U"aaa", U"aa", DeletionSpan{0, 2}},
      {"deleted at the end", U"abc", U"ab", DeletionSpan{2, 2}},
      {"not shorter", U"abc", U"abd", std::nullopt},
      {"text replaced, not only deleted", U"abcd", U"xd", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(deletion_span(c.a, c.b), c.want);
  }
}

TEST(WatchSpans, NearestOccurrenceOfTheContext) {
  // Results are byte offsets of the end of a match, here 2, 5 or 8.
  EXPECT_EQ(nearest_occurrence("ab_ab_ab", "ab", 5), 5u);
  EXPECT_EQ(nearest_occurrence("ab_ab_ab", "ab", 7), 8u);
  EXPECT_EQ(nearest_occurrence("ab__ab", "ab", 4), 2u);  // a tie: the earlier one
  EXPECT_EQ(nearest_occurrence("aaaa", "aa", 3), 2u);    // non-overlapping: ends at 2 and 4
  // A position past the text is allowed; five characters of three bytes end at 15.
  EXPECT_EQ(nearest_occurrence("東京と東京", "東京", 100), 15u);
  EXPECT_EQ(nearest_occurrence("abc", "x", 0), std::nullopt);
}

// Counts are in characters, so a multi-byte character is never split, and asking for too many
// gives the whole text.
TEST(WatchSpans, FirstAndLastCharacters) {
  EXPECT_EQ(last_chars("メモ：今日は", 3), "今日は");
  EXPECT_EQ(last_chars("ab", 10), "ab");
  EXPECT_EQ(first_chars("。以上です", 2), "。以");
  EXPECT_EQ(first_chars("", 10), "");
}

}  // namespace
}  // namespace parlowen::edit_watch
