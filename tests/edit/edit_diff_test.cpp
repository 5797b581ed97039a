// The word-pair diff on Japanese, Latin and mixed text.
#include "edit/edit_diff.h"

#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace parlowen::dictionary {
// GoogleTest finds this by argument-dependent lookup when it prints a CorrectionPair, so it has to
// stand in this namespace; a failed comparison then shows both words.
void PrintTo(const CorrectionPair& p, std::ostream* os) { *os << p.before << " -> " << p.after; }
}  // namespace parlowen::dictionary

namespace parlowen::edit {
namespace {

struct DiffCase {
  const char* name;
  std::string old_text;
  std::string new_text;
  // nullopt means the edit must give no pair at all, so a pair returned for such a row fails
  // whatever its words are.
  std::optional<CorrectionPair> want;
};

// n counts copies of the unit, not bytes: "漢" 20 times is 20 characters in 60 bytes of UTF-8. Zero
// or less gives an empty string.
std::string repeat(std::string_view unit, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += unit;
  return s;
}

TEST(DiffEditPair, FindsReplacedWords) {
  // The longest words accepted are 20 characters before and 30 after. The last two rows each
  // lengthen one side by a single character and expect nothing, so the two limits are checked
  // separately.
  const std::string kanji20 = repeat("漢", 20);
  const std::string latin30 = repeat("x", 30);
  // The first ten rows expect a pair, the rest none. A pair holds whole words, not the bare
  // difference: Jon and Ian share their final n, so only Jo and Ia differ, yet Jon -> Ian is
  // wanted.
  const DiffCase cases[] = {
      {"one kanji changed, widened to the word", "東京に行く", "東都に行く", CorrectionPair{"東京", "東都"}},
      {"change inside a longer text", "明日は大坂で会議です。", "明日は大阪で会議です。",
       CorrectionPair{"大坂", "大阪"}},
      {"Latin word inside Latin text", "meet Jon at noon", "meet Ian at noon", CorrectionPair{"Jon", "Ian"}},
      {"Latin word before hiragana", "iPhoneを買った", "iPadを買った", CorrectionPair{"iPhone", "iPad"}},
      {"katakana spelling corrected into a name", "ジョンさんに会う", "Johnさんに会う",
       CorrectionPair{"ジョン", "John"}},
      {"katakana with hiragana corrected into Latin", "グーグるで調べる", "Googleで調べる",
       CorrectionPair{"グーグる", "Google"}},
      {"widening runs past the changed stretch", "東京駅", "とうきょう駅", CorrectionPair{"東京駅", "とうきょう駅"}},
      {"after word may hold a space", "会議はZoomで", "会議はGoogle Meetで",
       CorrectionPair{"Zoom", "Google Meet"}},
      {"exactly 20 and 30 characters", "「" + kanji20 + "」", "「" + latin30 + "」",
       CorrectionPair{kanji20, latin30}},
      {"the whole text replaced", "東京", "大阪", CorrectionPair{"東京", "大阪"}},

      {"insertion", "今日は東京に行く", "今日は東京都に行く", std::nullopt},
      {"deletion", "今日は東京に行く", "今日はに行く", std::nullopt},
      {"no change", "東京に行く", "東京に行く", std::nullopt},
      {"only punctuation changed", "行く。", "行く！", std::nullopt},
      {"hiragana word starting with hiragana", "きく", "聞く", std::nullopt},
      {"kanji word taking a hiragana ending", "東京に行く", "とうきょうに行く", std::nullopt},
      {"hiragana-only word", "おいしいケーキ", "おいしそうなケーキ", std::nullopt},
      {"mixed before word into kanji", "グーグるで調べる", "具具で調べる", std::nullopt},
      {"width only", "ＡＢＣ社", "ABC社", std::nullopt},
      {"katakana against hiragana only", "カタカナ。", "かたかな。", std::nullopt},
      {"line break in the after word", "東京に行く", "東\n都に行く", std::nullopt},
      {"after word without word characters", "値はABC", "値は!?", std::nullopt},
      {"one-character before word", "猫が好き", "犬が好き", std::nullopt},
      {"two-kana before word", "ネコが好き", "イヌが好き", std::nullopt},
      {"digits only", "No.123です", "No.456です", std::nullopt},
      {"21 characters", "「" + kanji20 + "漢」", "「" + latin30 + "」", std::nullopt},
      {"31 characters", "「" + kanji20 + "」", "「" + latin30 + "x」", std::nullopt},
  };
  for (const DiffCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A mismatch does not stop the loop, so one run lists all failing rows, each under its name.
    EXPECT_EQ(diff_edit_pair(c.old_text, c.new_text), c.want);
  }
}

}  // namespace
}  // namespace parlowen::edit
