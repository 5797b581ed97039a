/*
 * Checks the formatting rules and the helpers beneath them through tables of input and exact
 * result. A formatter case fixes text, removed ranges and status together, so a wrong range is
 * caught even when the text is right. The helpers are then tested on their own: protected spans,
 * continuations, and the sorting and applying of edits. Formatter results count characters while
 * the helpers use byte offsets, so the two kinds of range cannot be mixed.
 */
#include "formatting/rules.h"

#include <gtest/gtest.h>

#include "formatting/patterns.h"
#include "formatting/print.h"

namespace parlowen::formatting {
namespace {

constexpr auto k0 = FormatStatus::Formatted;
constexpr auto k1 = FormatStatus::Unchanged;

struct RuleCase {
  const char* name;
  std::string_view text;
  FormatResult want;
};

TEST(FormatByRules, Examples) {
  // Ranges index the input in characters: "えーと、" is {0, 4}, though it takes 12 bytes. A blank
  // replaced by a mark is still listed as removed, as {7, 8} is where "。" goes in, and the
  // inserted mark itself is not listed. Ranges that touch, such as {0, 4} and {4, 5}, stay
  // separate when different rules made them.
  const std::vector<RuleCase> cases = {
      {"leading filler", "えーと、今日は晴れです", {"今日は晴れです", {{0, 4}}, k0}},
      {"filler would take the whole text", "えーと、", {"えーと、", {}, k1}},
      {"filler without a comma stays", "えーと今日は", {"えーと今日は", {}, k1}},
      {"the cut stops before the last filler", "えーと、えー、", {"えー、", {{0, 4}}, k0}},
      {"spaces after the filler's comma go with it", "えーと,  今日は", {"今日は", {{0, 6}}, k0}},
      {"ideographic space is a blank run, not part of the cut", "えーと、　今日は",
       {"今日は", {{0, 4}, {4, 5}}, k0}},
      {"comma at the cut", "えーと、、今日は", {"今日は", {{0, 4}, {4, 5}}, k0}},
      {"blank after a sentence ending", "明日は晴れです 今日は雨です", {"明日は晴れです。今日は雨です", {{7, 8}}, k0}},
      {"blank after a clause ending", "駅に着いて 電話します", {"駅に着いて、電話します", {{5, 6}}, k0}},
      {"fewer than 4 characters before", "着いて 電話します", {"着いて電話します", {{3, 4}}, k0}},
      {"fewer than 4 characters after", "行きます 了解", {"行きます了解", {{4, 5}}, k0}},
      {"continuation after the blank", "行きます がかなり遅れます", {"行きますがかなり遅れます", {{4, 5}}, k0}},
      {"full stop before a continuation", "寒いです。ね", {"寒いですね", {{4, 5}}, k0}},
      {"full stop after a non-Japanese character", "OK。ね", {"OK。ね", {}, k1}},
      {"comma before a sentence mark", "本当ですか、？", {"本当ですか？", {{5, 6}}, k0}},
      {"split set phrase", "よろしく お願い します", {"よろしくお願いします", {{4, 5}, {8, 9}}, k0}},
      {"set phrase split by a comma", "ありがとう、ございます", {"ありがとうございます", {{5, 6}}, k0}},
      {"blank inside a quotation", "彼は「今日は 晴れ」と言った", {"彼は「今日は 晴れ」と言った", {}, k1}},
      {"comma inside a quotation", "彼は「本当ですか、？」と", {"彼は「本当ですか、？」と", {}, k1}},
      {"blank after a digit", "午後3 時に", {"午後3 時に", {}, k1}},
      {"blanks at the start and the end", " 今日は晴れです ", {" 今日は晴れです ", {}, k1}},
      {"empty", "", {"", {}, k1}},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format_by_rules(c.text), c.want);
  }
}

std::vector<std::string> protected_texts(std::string_view text) {
  std::vector<std::string> out;
  // The spans are byte offsets, so substr can cut them directly from the UTF-8 text.
  for (const ByteRange r : find_protected_spans(text)) out.emplace_back(text.substr(r.start, r.end - r.start));
  return out;
}

TEST(ProtectedSpans, QuotationsNumbersIdentifiersNegations) {
  struct Case {
    const char* name;
    std::string_view text;
    std::vector<std::string> want;
  };
  // An opening bracket without its partner protects nothing, which is why "「う" is missing from the
  // first result.
  const std::vector<Case> cases = {
      {"corner brackets span a newline", "「あ\nい」と「う", {"「あ\nい」"}},
      {"ASCII quotes do not", "\"a\nb\" 'c'", {"a", "b", "'c'"}},
      {"backquotes", "`x y`です", {"`x y`"}},
      {"longest negation first", "書かないで", {"ないで"}},
      {"identifier keeps its backslashes", R"(C:\Users\a-b を)", {R"(C:\Users\a-b)"}},
      {"full-width signed decimal percentage", "－3.5％と1,000円", {"－3.5％", "1,000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(protected_texts(c.text), c.want);
  }
  // Unlike the protected spans, this list ignores the quotation as a unit and returns the "3"
  // inside it.
  EXPECT_EQ(find_numbers_and_identifiers(R"(v1.2 と「3」と C:\a-b)"),
            (std::vector<std::string>{"v1.2", "3", R"(C:\a-b)"}));
}

TEST(StartsWithContinuation, Table) {
  struct Case {
    std::string_view s;
    bool want;
  };
  // What follows the first characters decides: "はい" and "はい、" are no continuation but "はいる" is,
  // and "か" alone is not while "かっ" is.
  constexpr Case cases[] = {
      {"", false},        {"ね", true},         {"か", false},     {"がかなり", true}, {"でも行く", false},
      {"ですが", false},  {"はい", false},      {"はい、", false}, {"はいる", true},   {"かっ", true},
      {"じゃあ", false},  {"じゃない", true},   {"ううん", false}, {"ただいま", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.s));
    EXPECT_EQ(starts_with_continuation(c.s), c.want);
  }
}

TEST(TextEdits, ApplyIgnoresReplacementsThatAreNotADeletion) {
  const std::string text = "あ い う";
  const std::vector<ByteRange> deletions = {{3, 4}, {7, 8}};
  // The blanks are bytes 3 and 7, as each kana takes three bytes. {3, 4} matches a deletion
  // exactly, so "、" goes in. {6, 8} matches none, so its "。" is dropped and the blank at 7 is
  // simply deleted.
  const std::vector<Replacement> replacements = {{{3, 4}, U'、'}, {{6, 8}, U'。'}};
  EXPECT_EQ(apply_text_edits(text, deletions, replacements), "あ、いう");
  // {1, 2} lies inside {0, 4} and is absorbed in both modes. The flag decides only whether ranges
  // that touch, here at 4, are joined.
  EXPECT_EQ(sort_and_merge({{4, 6}, {0, 4}, {1, 2}}, false), (std::vector<ByteRange>{{0, 4}, {4, 6}}));
  EXPECT_EQ(sort_and_merge({{4, 6}, {0, 4}, {1, 2}}, true), (std::vector<ByteRange>{{0, 6}}));
}

}  // namespace
}  // namespace parlowen::formatting
