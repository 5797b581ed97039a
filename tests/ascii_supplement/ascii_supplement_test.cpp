/*
 * Feeds pairs of transcripts to merge_ascii_supplement and compares the merged text. The main text
 * sets the wording, and runs of ASCII letters in the supplement replace the stretch of main text
 * between the neighbours that align in both. Each row of the table covers one rule or limit, and a
 * single test walks through them all.
 */
#include "ascii_supplement/ascii_supplement.h"

#include <gtest/gtest.h>

namespace parlowen::ascii_supplement {
namespace {

struct MergeCase {
  const char* name;
  const char* main;
  const char* supplement;
  const char* want;
};

// The two length rows mark the limit: with です aligned, あいうえおかきく (8 characters) gives way to Test,
// but one character more leaves the main text untouched.
const MergeCase kMergeCases[] = {
    {"no letters in the supplement", "きょうはいいてんき", "きょうわいいてんき", "きょうはいいてんき"},
    {"empty supplement", "きょうはいいてんき", "", "きょうはいいてんき"},
    {"kana between aligned neighbours", "きょうはぎっとはぶで", "きょうは GitHub で", "きょうはGitHubで"},
    {"run at the start anchors at 0", "ぎっとはぶにぷっしゅ", "GitHubにぷっしゅ", "GitHubにぷっしゅ"},
    {"run at the end reaches the end", "これはぎっと", "これは Git", "これはGit"},
    {"short run loses its spaces", "えーあいのはなし", "A I のはなし", "AIのはなし"},
    {"seven characters keep their space", "わーどぷれすです", "Word Press です", "Word Pressです"},
    {"stretch of 8 is replaced", "あいうえおかきくです", "Test です", "Testです"},
    {"stretch of 9 is kept", "あいうえおかきくけです", "Test です", "あいうえおかきくけです"},
    {"stretch already holding Latin text", "えーIのはなし", "A I のはなし", "えーIのはなし"},
    {"later overlapping run is skipped", "あいう", "AB-CD", "AB"},
    {"full-width letters are not a run", "ぎっとはぶで", "ＧｉｔＨｕｂで", "ぎっとはぶで"},
    {"a trailing period is not part of the run", "のーどです", "Node. です", "Nodeです"},
    {"version joined by a period", "ぶいいちてんにです", "v1.2 です", "v1.2です"},
    {"insertion where the main text has nothing", "これをつかう", "これ API をつかう", "これAPIをつかう"},
};

TEST(AsciiSupplementMerge, Examples) {
  for (const MergeCase& c : kMergeCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(merge_ascii_supplement(c.main, c.supplement), c.want);
  }
}

}  // namespace
}  // namespace parlowen::ascii_supplement
