/*
 * Pins down the text rules that decide when two spellings count as the same word. The matching
 * form maps single code points, and entry patterns, pair forms and the dictionary lookup are built
 * on it, so a change in the mapping shows up in several tests here. The remaining tests cover the
 * kana-only and trivial-form checks, and the trimming and lower-casing of Unicode text.
 */
#include "dictionary/matching_form.h"

#include <gtest/gtest.h>

#include "common/utf8.h"
#include "dictionary/correction_forms.h"
#include "dictionary/unicode_text.h"

namespace parlowen::dictionary {
namespace {

std::string form_of(std::string_view text) { return chars_to_string(normalize_for_matching(text)); }

struct FormCase {
  const char* name;
  std::string_view text;
  std::string_view want;
};
// Katakana from ァ to ヶ move to the hiragana from ぁ to ゖ; ヷ to ヺ lie past that range and stay. The
// em dash and horizontal bar become ー, but the en dash does not. Half-width kana are left alone,
// so ｶﾅ and カナ have different forms.
constexpr FormCase kFormCases[] = {
    {"full-width letters and digits", "ＡＢＣ１２３ａｚ", "ABC123az"},
    {"range ends of full-width letters", "ＡＺａｚ０９", "AZaz09"},
    {"katakana to hiragana", "カタカナ", "かたかな"},
    {"katakana range ends", "ァヶ", "ぁゖ"},
    {"vu", "ヴ", "ゔ"},
    {"dashes to the prolonged mark", "ー―—ｰ", "ーーーー"},
    {"half-width katakana stay", "ｶﾅﾞ", "ｶﾅﾞ"},
    {"no case folding", "Abc", "Abc"},
    {"katakana beyond small ke stay", "ヷヸヹヺ", "ヷヸヹヺ"},
    {"iteration marks and middle dot stay", "ヽヾ・", "ヽヾ・"},
    {"full-width punctuation and ideographic space stay", "！（）　＿", "！（）　＿"},
    {"en dash and hyphen stay", "–-", "–-"},
    {"empty", "", ""},
};

TEST(MatchingForm, MapsEachCodePointOnItsOwn) {
  for (const FormCase& c : kFormCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(form_of(c.text), c.want);
    // One code point out for each one in means that a position in the form is also a position in
    // the text.
    EXPECT_EQ(normalize_for_matching(c.text).size(), utf8::count(c.text));
  }
}

TEST(MatchingForm, KeepsOneCodePointPerInputCodePointEvenForInvalidBytes) {
  const std::string_view text = "a\xE3\x81z";  // a truncated three-byte sequence
  EXPECT_EQ(normalize_for_matching(text).size(), utf8::count(text));
}

// Empty spellings are dropped but repeats are kept: AI appears twice below, once from the variant
// ＡＩ and once from the canonical form.
TEST(EntryPatterns, TakesReadingVariantsThenCanonicalAndDropsEmptyOnes) {
  const std::vector<std::string> none;
  EXPECT_EQ(entry_patterns("", none, "カレー"), std::vector<std::u32string>{U"かれー"});
  EXPECT_EQ(entry_patterns("かれー", none, "カレー"), (std::vector<std::u32string>{U"かれー", U"かれー"}));
  const std::vector<std::string> variants{"ＡＩ", "", "ai"};
  EXPECT_EQ(entry_patterns("えーあい", variants, "AI"),
            (std::vector<std::u32string>{U"えーあい", U"AI", U"ai", U"AI"}));
}

TEST(CorrectionForms, PairMatchFormsNormaliseWithoutTrimming) {
  EXPECT_EQ(pair_match_forms({" カナ", "ＡＢ　"}), (PairMatchForms{" かな", "AB　"}));
  EXPECT_EQ(pair_match_forms({"", ""}), (PairMatchForms{"", ""}));
}

TEST(CorrectionForms, MatchesDictionaryEntryByAnyPatternOfAnyEntry) {
  std::vector<DictionaryEntry> entries(2);
  entries[0].canonical_form = "東京";
  entries[0].enabled = false;  // disabled entries count too
  entries[1].canonical_form = "カレー";
  entries[1].reading = "かれー";
  entries[1].variants = {"curry"};
  struct Case {
    std::string_view text;
    bool want;
  };
  // The whole text has to equal a pattern, so カレ fails, and so does カレー with a space before it.
  // ＣＵＲＲＹ becomes CURRY, which still differs from curry by case. Empty text matches nothing,
  // although the first entry has an empty reading.
  const Case cases[] = {{"東京", true}, {"カレ—", true}, {"ＣＵＲＲＹ", false}, {"ｃｕｒｒｙ", true},
                        {"カレ", false}, {"", false},   {" カレー", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(matches_dictionary_entry(c.text, entries), c.want);
  }
  EXPECT_FALSE(matches_dictionary_entry("東京", {}));
}

TEST(CorrectionForms, KanaOnlyRanges) {
  struct Case {
    std::u32string_view text;
    bool want;
  };
  // The false cases sit right at the edges: U+3040 and U+3097 are one outside ぁ to ゖ, and U+FF65
  // and U+FFA0 are one outside ｦ to ﾟ. Empty text is not kana.
  const Case cases[] = {
      {U"ぁゖゝゞゟ", true},     {U"ァヺーヽヾ", true}, {U"ｦﾟ", true},       {U"", false},
      {U"・", false},         {U"\u3099", false},  {U"\u3040", false},   {U"\u3097", false},
      {U"\uFF65", false},     {U"\uFFA0", false},  {U"かa", false},      {U"漢", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(chars_to_string(c.text));
    EXPECT_EQ(is_kana_only(c.text), c.want);
  }
  EXPECT_TRUE(is_kana_only(std::string_view("カナ")));
}

TEST(CorrectionForms, TrivialForms) {
  struct Case {
    std::string_view text;
    bool want;
  };
  // Trivial means a single character, up to two kana, or digits only at any length. Half-width
  // sound marks after a kana are not counted, so ｶﾞﾅﾞ passes as two kana though it has four code
  // points.
  const Case cases[] = {
      {"", false},        {"ア", true},       {"漢", true},       {"a", true},
      {"かな", true},     {"ｶﾞﾅﾞ", true},     {"ﾞ", true},        {"漢字", false},
      {"ab", false},      {"あいう", false},  {"１２３４", true}, {"12a", false},
      {"かﾞﾞﾞ", true},    {"a ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_trivial_form(c.text), c.want);
  }
}

}  // namespace
}  // namespace parlowen::dictionary

namespace parlowen::dictionary {
namespace {

TEST(UnicodeText, TrimsWhiteSpaceOnlyAtTheEnds) {
  struct Case {
    std::string_view text, want;
  };
  const Case cases[] = {
      {"\t\n\v\f\r a b \u0085\u00A0", "a b"},
      {"\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u3000語\u3000", "語"},
      {"\u200Bx\uFEFF", "\u200Bx\uFEFF"},  // zero-width space and BOM are not white space
      {" \u3000 ", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(trim_white_space(c.text), c.want);
  }
}

TEST(UnicodeText, LowerCasesWithFullMappings) {
  // The result can have more code points than the input: İ becomes i plus U+0307. Sigma depends on
  // its place, ς at the end of a word and σ elsewhere.
  EXPECT_EQ(to_lower_full("ÀBÇ ΣΑΣ Ａ İ"), "àbç σας ａ i\u0307");
}

}  // namespace
}  // namespace parlowen::dictionary
