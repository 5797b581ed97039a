/*
 * Checks how spoken fillers and self-corrections are found in Japanese text and offered as
 * candidates for deletion. The table runs the finder with a cut position and a set of enabled
 * kinds, and found() turns the resulting byte ranges into readable text to compare. The tests
 * after it cover the helpers for particles, number shapes and the context around a position.
 */
#include "llm_formatting/candidates.h"

#include <ostream>

#include <gtest/gtest.h>

#include "llm_formatting/cleanup.h"

namespace parlowen::llm_formatting {
namespace {

// A candidate as the text it covers, its kind and the number it corrects.
struct Found {
  std::string text;
  int kind;
  // Stays empty when the candidate has no number_span.
  std::string number = "";
  friend bool operator==(const Found&, const Found&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Found& f) {
    return os << "{" << f.text << ", kind " << f.kind << ", number '" << f.number << "'}";
  }
};

std::vector<Found> found(std::string_view text, std::size_t cut, std::span<const std::uint8_t> enabled) {
  std::vector<Found> out;
  const std::vector<LlmCandidate> candidates = find_llm_candidates(text, cut, enabled);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const LlmCandidate& c = candidates[i];
    // Ids must equal the position in the list, because the model's answer names candidates by id.
    EXPECT_EQ(c.id, i);
    std::string number;
    // Spans are byte offsets into the whole text with an exclusive end, so they can be passed to
    // substr directly.
    if (c.number_span) number = text.substr(c.number_span->start, c.number_span->end - c.number_span->start);
    out.push_back({std::string(text.substr(c.start, c.end - c.start)), c.kind, number});
  }
  return out;
}

// Named arrays rather than temporaries, because the cases below hold spans that do not own their
// elements.
constexpr std::uint8_t kOnly0[] = {0};
constexpr std::uint8_t kOnly1[] = {1};
constexpr std::uint8_t kOnly2[] = {2};
constexpr std::uint8_t kOnly9[] = {9};

struct CandidateCase {
  const char* name;
  std::string_view text;
  // Counted in bytes: "えーと、" is four characters of three bytes, so a cut of 12 ends right behind
  // it and that filler is no longer offered.
  std::size_t cut;
  std::span<const std::uint8_t> enabled;
  std::vector<Found> want;
};

TEST(FindLlmCandidates, Examples) {
  // Kinds 1 and 2 are not in this set: their sentences give nothing with it and one candidate once
  // the kind is enabled alone. Kind 9 works as a permission: "3時、いや4時に" is reported as kind 0 with
  // number "3", but only when both 0 and 9 are enabled. The unit and the decimal point must agree
  // as well, so 4分 and 4.5時 are not taken as corrections of 3時.
  const std::span<const std::uint8_t> all = kEnabledKinds;
  const std::vector<CandidateCase> cases = {
      {"filler with its comma", "玄関を、えーと、閉めてください", 0, all, {{"えーと、", 10}}},
      {"あの without a comma", "あの玄関を閉める", 0, all, {}},
      {"あの with a comma", "あの、玄関を", 0, all, {{"あの、", 10}}},
      {"えー before っ", "えーっ、", 0, all, {}},
      {"えーっと", "明日は晴れです えーっと今日は雨", 0, all, {{"えーっと", 10}}},
      {"えと after an ideograph", "手えと、行く", 0, all, {}},
      {"kind 0", "書類を、いや契約書を確認する", 0, all, {{"書類を、いや", 0}}},
      {"kind 3", "車で、違う、駅で待つ", 0, all, {{"車で、違う、", 3}}},
      {"kind 4", "書類を いや、契約書を", 0, all, {{"書類を いや、", 4}}},
      {"kind 5", "書類を違う、契約書を", 0, all, {{"書類を違う、", 5}}},
      {"kind 6", "車で、違う駅で待つ", 0, all, {{"車で、違う", 6}}},
      {"kind 7", "駅で違う駅で待つ", 0, all, {{"駅で違う", 7}}},
      {"kind 8 keeps a lone や with a comma", "東口にや、西口に行く", 0, all, {{"東口にや、", 8}}},
      {"number restatement", "3時、いや4時に", 0, all, {{"3時、いや", 0, "3"}}},
      {"number restatement needs kind 0 …", "3時、いや4時に", 0, kOnly9, {}},
      {"… and kind 9", "3時、いや4時に", 0, kOnly0, {}},
      {"units differ", "3時、いや4分に", 0, all, {}},
      {"decimal point differs", "3時、いや4.5時に", 0, all, {}},
      {"negated clause", "ペンで書かないで、いや鉛筆で", 0, all, {}},
      {"before the cut", "えーと、書類を、いや契約書を", 12, all, {{"書類を、いや", 0}}},
      {"without a cut", "えーと、書類を、いや契約書を", 0, all, {{"えーと、", 10}, {"書類を、いや", 0}}},
      {"じゃなくて is not enabled by default", "赤じゃなくて青です", 0, all, {}},
      {"kind 1", "赤じゃなくて青です", 0, kOnly1, {{"赤じゃなくて", 1}}},
      {"ではなく is not enabled by default", "猫ではなく犬", 0, all, {}},
      {"kind 2", "猫ではなく犬", 0, kOnly2, {{"猫ではなく", 2}}},
      {"empty", "", 0, all, {}},
  };
  for (const CandidateCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(found(c.text, c.cut, c.enabled), c.want);
  }
}

TEST(SameEnding, ComparesTheParticleOrTheCharacterBeforeIt) {
  // Both sides have を behind a word, so they match. In the next line a blank stands where the
  // particle would be, and the match comes from 日, which precedes に in the other text.
  EXPECT_TRUE(same_ending("書類を", "契約書を確認する"));
  EXPECT_TRUE(same_ending("明日 ", "明後日に"));
  EXPECT_FALSE(same_ending("明日", "明後日"));     // no particle
  EXPECT_FALSE(same_ending("書類を", "を確認"));   // the particle is the first character
  EXPECT_FALSE(same_ending("書類を", "契約書が"));  // another particle
  EXPECT_FALSE(same_ending(" ", "契約書を"));
}

TEST(NumberShape, UnitSignAndDecimalPoint) {
  // Neither the value nor the width of the digits is part of the shape, so 3 and the full-width ４
  // are equal.
  EXPECT_EQ(number_shape("3", "時"), number_shape("４", "時"));
  // The unit may be part of the number or follow it, and a full-width ％ becomes "%" either way.
  EXPECT_EQ(number_shape("50％", ""), (NumberShape{"%", false, false}));
  EXPECT_EQ(number_shape("－3.5", "％"), (NumberShape{"%", true, true}));
  EXPECT_NE(number_shape("3", "時"), number_shape("3.5", "時"));
}

TEST(Context, TwentyCharactersEachSide) {
  const std::string text = "一二三四五六七八九十一二三四五六七八九十一二三四五😀六七八九十";
  const std::size_t mid = text.find("😀");
  // The limit counts characters, although mid is a byte offset. There are 25 characters before the
  // emoji, so the first five are dropped.
  EXPECT_EQ(text_before_context(text, mid, 20), "六七八九十一二三四五六七八九十一二三四五");
  // Starts with the character at the offset itself. Only six are left, fewer than the limit, and
  // all of them are returned.
  EXPECT_EQ(text_after_context(text, mid, 20), "😀六七八九十");
  EXPECT_EQ(text_before_context(text, 0, 20), "");
  EXPECT_EQ(text_after_context(text, text.size(), 20), "");
  EXPECT_EQ(text_after_context(text, 0, 20), "一二三四五六七八九十一二三四五六七八九十");
}

}  // namespace
}  // namespace parlowen::llm_formatting
