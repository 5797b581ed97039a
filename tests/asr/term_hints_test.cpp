/*
 * Checks how dictionary terms become the hotword text given to the recogniser. Each enabled term
 * is reduced to spaced ASCII letters and becomes one line, and a second filter drops malformed
 * lines before the library can misread them. An unreadable dictionary costs only the hints: the
 * result is empty and a line is logged.
 */
#include "asr/term_hints.h"

#include <gtest/gtest.h>

#include "asr/sherpa_engine.h"
#include "fakes/fake_term_source.h"
#include "support/test_dir.h"

namespace parlowen::asr {
namespace {

TEST(TermHints, NormalizeKeepsOnlyAsciiLetters) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"GitHub", "G i t H u b"},
      {"Wi-Fi 6", "W i F i"},
      {"ぎっとはぶ", std::nullopt},
      {"東京", std::nullopt},
      {"ＧｉｔＨｕｂ", std::nullopt},  // full-width letters are not ASCII
      {"C:/x#y@z", "C x y z"},
  };
  for (const auto& [term, want] : cases) {
    SCOPED_TRACE(term);
    EXPECT_EQ(normalize_term_hint(term), want);
  }
}

TEST(TermHints, BuildSkipsDisabledAndRepeatedAndJoinsLines) {
  testing::FakeTermSource source;
  // "GitHub" and "Git-Hub" both reduce to "G i t H u b", so the second is dropped as a repeat.
  source.result = std::vector<TermEntry>{
      {"GitHub", true}, {"ぎっとはぶ", true}, {"Git-Hub", true}, {"Slack", false}, {"Wi-Fi 6", true}};
  EXPECT_EQ(build_term_hints(true, source), "G i t H u b\nW i F i");
  EXPECT_EQ(build_term_hints(false, source), "");
  EXPECT_EQ(source.calls, 1) << "the dictionary is not read when it is off";

  source.result = std::unexpected(std::string("辞書を読めません"));
  testing::LogCapture log;
  EXPECT_EQ(build_term_hints(true, source), "");
  EXPECT_EQ(log.lines(), std::vector<std::string>{"辞書を読めません。用語ヒントなしで認識します"});
}

TEST(TermHints, OnlyLetterLinesReachTheLibrary) {
  // Lines with doubled, leading or trailing spaces are dropped whole, not repaired.
  const std::pair<const char*, const char*> cases[] = {
      {"G i t\nW i F i", "G i t\nW i F i"},
      {"G i t\n:3.5\nA I", "G i t\nA I"},  // a ':' line would be parsed as a score
      {"a/b\n#x\n@y\nC", "C"},
      {"A  B\n A\nB \n\nOK", "OK"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(sanitize_hotwords(in), want);
  }
}

}  // namespace
}  // namespace parlowen::asr
