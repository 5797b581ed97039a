/*
 * Checks that the guarded entry point gives back a usable result whatever the formatter does:
 * return, report an error or throw. Each table row supplies a behaviour for the fake formatter and
 * the expected result, log lines and call count. The loop builds a new fake and a new log capture
 * per row, so counts and lines never carry over. A last test runs the real rule formatter on empty
 * input.
 */
#include "formatting/formatter.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "fakes/fake_formatter.h"
#include "formatting/print.h"
#include "support/test_dir.h"

namespace parlowen::formatting {
namespace {

using testing::FakeFormatter;
using testing::LogCapture;

// Unrelated to the raw text in the table, so an equal result shows that the formatter's own answer
// came through.
const FormatResult kFormatted{"整形済み", {{0, 2}}, FormatStatus::Formatted};

struct GuardCase {
  const char* name;
  bool enabled;
  FakeFormatter::Behaviour behaviour;
  FormatResult want;
  std::vector<std::string> want_log;
  int want_calls;
};

TEST(FormatTranscriptGuarded, TurnsEveryOutcomeIntoAResultAndOneLine) {
  const std::string raw = "えーと、生の文";
  // In the failing rows the result is the raw text with no removed ranges. Throwing 42 covers
  // exceptions that do not derive from std::exception and so carry no message.
  const std::vector<GuardCase> cases = {
      {"switched off: formatter not called, nothing logged", false,
       [](std::string_view) { return kFormatted; }, {raw, {}, FormatStatus::Disabled}, {}, 0},
      {"a result is passed on", true, [](std::string_view) { return kFormatted; }, kFormatted, {}, 1},
      {"status 2 is passed on and logged once", true,
       [](std::string_view t) { return unchanged_format_result(t, FormatStatus::KeptRaw); },
       {raw, {}, FormatStatus::KeptRaw}, {"保護のため整形を取り消し、認識原文を使います"}, 1},
      {"an error keeps the raw text", true,
       [](std::string_view) -> std::expected<FormatResult, FormatError> { return std::unexpected(FormatError{"x"}); },
       {raw, {}, FormatStatus::Failed}, {"整形に失敗しました: x。認識原文で続けます"}, 1},
      {"an exception with a message", true,
       [](std::string_view) -> std::expected<FormatResult, FormatError> { throw std::runtime_error("boom"); },
       {raw, {}, FormatStatus::Failed}, {"整形が例外で止まりました（boom）。認識原文で続けます"}, 1},
      {"an exception without a message", true,
       [](std::string_view) -> std::expected<FormatResult, FormatError> { throw 42; },
       {raw, {}, FormatStatus::Failed}, {"整形が例外で止まりました（理由は取れません）。認識原文で続けます"}, 1},
  };
  for (const GuardCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFormatter formatter(c.behaviour);
    LogCapture log;
    EXPECT_EQ(format_transcript_guarded(formatter, raw, c.enabled), c.want);
    EXPECT_EQ(log.lines(), c.want_log);
    EXPECT_EQ(formatter.calls(), c.want_calls);
  }
}

TEST(RuleFormatter, EmptyTranscriptIsUnchanged) {
  LogCapture log;
  // Empty input with formatting switched on is Unchanged, not Disabled or Failed.
  EXPECT_EQ(format_transcript_guarded(RuleFormatter{}, "", true), (FormatResult{"", {}, FormatStatus::Unchanged}));
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace parlowen::formatting
