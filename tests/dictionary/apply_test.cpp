/*
 * Checks dictionary replacement from three sides: fixed input and output tables, hand-computed
 * offset mappings, and random inputs held to general rules. Entries built by one helper go through
 * apply_dictionary, which returns the new text plus a list of replacements. That list is then both
 * compared directly and passed to map_ranges_to_original, so its input and output ranges have to
 * agree with each other. Ranges are half-open and count code points, not bytes.
 */
#include "dictionary/apply.h"

#include <random>

#include <gtest/gtest.h>

#include "common/utf8.h"

namespace parlowen::dictionary {
namespace {

DictionaryEntry entry(std::string canonical, std::vector<std::string> variants = {}, std::string reading = "",
                      bool enabled = true) {
  DictionaryEntry e;
  e.canonical_form = std::move(canonical);
  e.variants = std::move(variants);
  e.reading = std::move(reading);
  e.enabled = enabled;
  return e;
}

// Each expected replacement lists the matched text, the text written, the range in the input and
// the range in the output. An empty list means the text must come back unchanged.
struct ApplyCase {
  const char* name;
  std::vector<DictionaryEntry> entries;
  std::string text;
  std::string want_text;
  std::vector<DictionaryReplacement> want;
};

// A match that already equals its canonical form is left out of the expected list, as with the
// fourth カレー in the first row. It still occupies its characters: 東京都 at 0 to 3 keeps 京都 from
// matching inside it, and only きょうと at 4 to 8 is recorded.
TEST(DictionaryApply, ReplacesMatchesAndRecordsRangesInCodePoints) {
  // No variants are given, so the rows using this entry rely on the canonical form itself serving
  // as a pattern.
  const DictionaryEntry curry = entry("カレー");
  const DictionaryEntry ai = entry("AI", {"ai"});
  const std::vector<ApplyCase> cases = {
      {"spellings normalised on both sides", {curry}, "かれー、カレ—、かれｰ。カレー",
       "カレー、カレー、カレー。カレー",
       {{"かれー", "カレー", {0, 3}, {0, 3}}, {"カレ—", "カレー", {4, 7}, {4, 7}}, {"かれｰ", "カレー", {8, 11}, {8, 11}}}},
      {"latin word at kana and punctuation edges", {ai}, "aiで(ai)", "AIで(AI)",
       {{"ai", "AI", {0, 2}, {0, 2}}, {"ai", "AI", {4, 6}, {4, 6}}}},
      {"latin word inside a longer word", {ai}, "fair ai2 ai_ 2ai", "fair ai2 ai_ 2ai", {}},
      {"full-width text matches an ASCII pattern", {ai}, "ａｉで", "AIで", {{"ａｉ", "AI", {0, 2}, {0, 2}}}},
      {"full-width variant matches ASCII text", {entry("AI", {"ＡＩ"})}, "AIで FAIR", "AIで FAIR", {}},
      {"kana-then-latin pattern checks only its right edge", {entry("K", {"かなa"})}, "xかなa かなab", "xK かなab",
       {{"かなa", "K", {1, 4}, {1, 2}}}},
      {"longest pattern wins", {entry("一", {"あい"}), entry("二", {"あいう"})}, "あいうえ", "二え",
       {{"あいう", "二", {0, 3}, {0, 1}}}},
      {"earlier match wins over a longer one inside it", {entry("一", {"あい"}), entry("二", {"いうえ"})}, "あいうえ",
       "一うえ", {{"あい", "一", {0, 2}, {0, 1}}}},
      {"lower id wins a shared variant", {entry("一", {"x"}), entry("二", {"x"})}, "x", "一",
       {{"x", "一", {0, 1}, {0, 1}}}},
      {"disabled entries never match", {entry("一", {"x"}, "", false)}, "x", "x", {}},
      {"exact canonical form shields a shorter pattern", {entry("東京都"), entry("京都", {"きょうと"})},
       "東京都ときょうと", "東京都と京都", {{"きょうと", "京都", {4, 8}, {4, 6}}}},
      {"replacement longer than the match", {entry("カレーライス", {"かれー"})}, "xかれーy", "xカレーライスy",
       {{"かれー", "カレーライス", {1, 4}, {1, 7}}}},
      {"reading matches too", {entry("東京", {}, "とうきょう")}, "とうきょうへ", "東京へ",
       {{"とうきょう", "東京", {0, 5}, {0, 2}}}},
      {"four-byte characters count once", {entry("😀", {"smile"})}, "😀smile😀", "😀😀😀",
       {{"smile", "😀", {1, 6}, {1, 2}}}},
      {"empty text", {curry}, "", "", {}},
      {"no entries", {}, "かれー", "かれー", {}},
  };
  for (const ApplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const DictionaryResult got = apply_dictionary(c.text, c.entries);
    EXPECT_EQ(got.text, c.want_text);
    EXPECT_EQ(got.replacements, c.want);
  }
}

TEST(DictionaryApply, MatchesReportEntryPositionsCountingDisabledEntries) {
  const std::vector<DictionaryEntry> entries = {entry("一", {"あ"}, "", false), entry("二", {"い"})};
  // The match covers code points 1 to 2 and names entry 1, because the disabled entry at index 0
  // keeps its position.
  EXPECT_EQ(find_dictionary_matches("あい", entries), (std::vector<DictionaryMatch>{{1, 2, 1}}));
}

TEST(DictionaryApply, MapsRangesBackToTheOriginalText) {
  // "xかれーyあいz" -> "xカレーライスy二z": one replacement grows by 3, the next shrinks by 1.
  const std::vector<DictionaryEntry> entries = {entry("カレーライス", {"かれー"}), entry("二", {"あい"})};
  const DictionaryResult r = apply_dictionary("xかれーyあいz", entries);
  // Stops the test on a mismatch, since every offset in the table below is counted against this
  // exact output.
  ASSERT_EQ(r.text, "xカレーライスy二z");
  struct Case {
    const char* name;
    CodePointRange out, want;
  };
  // A start strictly inside a written form moves back to the match start, and an end strictly
  // inside moves to the match end. Other positions only undo the length changes before them. For
  // {5, 8}, 5 lies inside output 1 to 7 and becomes 1, while 8 lies past it and becomes 8 - 3 = 5.
  const Case cases[] = {
      {"before any replacement", {0, 1}, {0, 1}},
      {"inside the first widens to its match", {5, 8}, {1, 5}},
      {"exactly a written canonical form", {1, 7}, {1, 4}},
      {"start at an output start is not inside", {1, 1}, {1, 1}},
      {"end at an output end is after it", {6, 7}, {1, 4}},
      {"between the two", {7, 8}, {4, 5}},
      {"inside the second", {8, 9}, {5, 7}},
      {"after both", {9, 10}, {7, 8}},
      {"across both", {3, 9}, {1, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CodePointRange in[] = {c.out};
    EXPECT_EQ(map_ranges_to_original(in, r.replacements), std::vector<CodePointRange>{c.want});
  }
  // With no replacements, ranges come back untouched and in the order given, even when unsorted or
  // empty.
  const CodePointRange some[] = {{2, 3}, {0, 0}};
  EXPECT_EQ(map_ranges_to_original(some, {}), (std::vector<CodePointRange>{{2, 3}, {0, 0}}));
}

// Random texts over a small alphabet and random small dictionaries: every
// replacement must describe exactly what was read and written, and mapping a
// written range must give back its matched range.
TEST(DictionaryApply, RandomTextsKeepReplacementsConsistent) {
  // Several symbols are variants of one another, such as the dash forms and the full-width letter,
  // so short random words collide often. Each symbol is one code point, which makes word lengths
  // code point counts.
  const std::vector<std::string> alphabet = {"a", "b", "A", "ア", "あ", "ー", "—", "ｰ", "Ａ", "1", " ", "漢"};
  // The fixed seed lets a failing round be reproduced by running again.
  std::mt19937 rng(12345);
  auto word = [&](std::size_t max_len) {
    std::string w;
    // Length runs from 1 to max_len, so a word is never empty.
    const std::size_t len = 1 + rng() % max_len;
    for (std::size_t i = 0; i < len; ++i) w += alphabet[rng() % alphabet.size()];
    return w;
  };
  for (int round = 0; round < 300; ++round) {
    std::vector<DictionaryEntry> entries;
    const std::size_t n = rng() % 5;
    for (std::size_t i = 0; i < n; ++i)
      entries.push_back(entry(word(3), {word(3)}, rng() % 2 ? word(2) : "", rng() % 4 != 0));
    const std::string text = word(20);
    SCOPED_TRACE(text);
    const DictionaryResult r = apply_dictionary(text, entries);
    std::size_t previous_end = 0;
    for (const DictionaryReplacement& rep : r.replacements) {
      // Equality is allowed because adjacent matches may touch; overlap or disorder fails.
      EXPECT_GE(rep.input_range.start, previous_end);
      previous_end = rep.input_range.end;
      EXPECT_EQ(utf8::slice(text, rep.input_range.start, rep.input_range.end), rep.matched_text);
      EXPECT_EQ(utf8::slice(r.text, rep.output_range.start, rep.output_range.end), rep.replacement);
      // Matches that would change nothing must not be recorded.
      EXPECT_NE(rep.matched_text, rep.replacement);
      const CodePointRange out[] = {rep.output_range};
      EXPECT_EQ(map_ranges_to_original(out, r.replacements), std::vector<CodePointRange>{rep.input_range});
    }
    if (r.replacements.empty()) {
      EXPECT_EQ(r.text, text);
    }
  }
}

}  // namespace
}  // namespace parlowen::dictionary
