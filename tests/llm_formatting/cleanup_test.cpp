/*
 * Tests the clean-up step that asks a chat model which candidates to delete and turns its answer
 * into a formatted text with edits. A scripted fake client supplies the answers and records the
 * requests. Each run finds the candidates, sends them as JSON, checks the reply and either applies
 * it or falls back to the rule result. A shared counter follows the failures in a row, so the
 * tests check it along with the text, the status and the log.
 */
#include "llm_formatting/cleanup.h"

#include <gtest/gtest.h>

#include "fakes/fake_chat_client.h"
#include "formatting/print.h"
#include "llm_formatting/prompts.h"
#include "support/test_dir.h"

namespace parlowen::llm_formatting {
namespace {

using formatting::FormatResult;
using formatting::FormatStatus;
using llm_server::ChatAnswer;
using llm_server::LlmError;
using testing::FakeChatClient;
using testing::LogCapture;

// Has exactly one candidate, "えーと、" with id 0, and no rule edits. The only id an answer may name
// is therefore 0, and a fallback returns the text as it is.
constexpr std::string_view kFillerText = "玄関を、えーと、閉めてください";
constexpr std::chrono::milliseconds kLimit{5000};

// The client and the counter are shared with the formatter, so a test can script answers
// beforehand and inspect both afterwards. The formatter has to stay the last member, as it is
// built from the two above it.
struct Pass {
  std::shared_ptr<FakeChatClient> client = std::make_shared<FakeChatClient>();
  std::shared_ptr<FailureCounter> counter = std::make_shared<FailureCounter>(0);
  LlmFormatter formatter{client, counter, kLimit};

  FormatResult run(std::string_view text) {
    auto result = formatter.format(text);
    // A value is expected even when the model fails, since that shows up as a status and not as an
    // error.
    EXPECT_TRUE(result.has_value());
    return result.value_or(FormatResult{});
  }
};

TEST(LlmUserJson, ByteForByte) {
  // The text is compared byte for byte, so the member order (alphabetical) and the absence of
  // blanks count as well.
  EXPECT_EQ(llm_user_json(kFillerText, find_llm_candidates(kFillerText, 0, kEnabledKinds)),
            R"({"candidates":[{"after":"閉めてください","before":"玄関を、","id":0,"text":"えーと、"}],)"
            R"("text":"玄関を、えーと、閉めてください"})");
  // A restatement brings the "kind" member (and the other prompt).
  constexpr std::string_view restated = "書類を、いや契約書を確認する";
  EXPECT_EQ(llm_user_json(restated, find_llm_candidates(restated, 0, kEnabledKinds)),
            R"({"candidates":[{"after":"契約書を確認する","before":"","id":0,"kind":"restatement",)"
            R"("text":"書類を、いや"}],"text":"書類を、いや契約書を確認する"})");
}

TEST(LlmCleanup, RequestCarriesPromptCountAndLimit) {
  // Sizes in bytes. Any edit to a prompt that changes its length has to be repeated here.
  EXPECT_EQ(kFillerPrompt.size(), 732u);
  EXPECT_EQ(kRestatementPrompt.size(), 1358u);

  Pass pass;
  // Answers are used up in order, one for each request.
  pass.client->answer(R"({"delete":[]})");
  pass.client->answer(R"({"delete":[]})");
  (void)pass.run(kFillerText);
  (void)pass.run("書類を、いや契約書を確認する");
  const auto requests = pass.client->requests();
  // Stops the test here, because the lines below index into the list.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].system_prompt, kFillerPrompt);
  EXPECT_EQ(requests[0].user_content, llm_user_json(kFillerText, find_llm_candidates(kFillerText, 0, kEnabledKinds)));
  EXPECT_EQ(requests[0].candidate_count, 1u);
  EXPECT_EQ(requests[0].time_limit, kLimit);
  EXPECT_EQ(requests[1].system_prompt, kRestatementPrompt);
}

TEST(LlmCleanup, TheWarmUpIsTheCleanUpRequestForItsSampleSentence) {
  const llm_server::ChatRequest warm_up = warm_up_chat_request();
  EXPECT_EQ(warm_up.user_content,
            R"({"candidates":[{"after":"閉めてください","before":"玄関を、","id":0,"text":"えーと、"}],)"
            R"("text":"玄関を、えーと、閉めてください"})");
  EXPECT_EQ(warm_up.system_prompt, kFillerPrompt);
  EXPECT_EQ(warm_up.candidate_count, 1u);
  // The warm-up gets 30 seconds of its own, while the requests above carry the limit given to the
  // formatter.
  EXPECT_EQ(warm_up.time_limit, std::chrono::seconds(30));
}

struct BadAnswerCase {
  const char* name;
  // Holds either a reply with its finish reason or the error of a failed request.
  FakeChatClient::Answer answer;
  std::string reason;
};

TEST(LlmCleanup, UnusableAnswersFallBackToTheRuleResult) {
  // A finish reason of "stop" marks a complete reply. The first case pairs a valid body with
  // "length", so only the finish reason can cause its refusal.
  const auto stop = [](std::string content) { return ChatAnswer{std::move(content), "stop"}; };
  const std::vector<BadAnswerCase> cases = {
      {"cut off", ChatAnswer{R"({"delete":[0]})", "length"}, "生成が正常に終わっていません"},
      {"not JSON", stop("delete 0"), "応答が delete 配列だけの JSON ではありません"},
      {"trailing text", stop(R"({"delete":[0]} ok)"), "応答が delete 配列だけの JSON ではありません"},
      {"an array", stop("[0]"), "応答が delete 配列だけの JSON ではありません"},
      {"no delete member", stop(R"({"remove":[0]})"), "応答が delete 配列だけの JSON ではありません"},
      {"delete is no array", stop(R"({"delete":0})"), "応答が delete 配列だけの JSON ではありません"},
      {"id equal to n", stop(R"({"delete":[1]})"), "候補にない id が含まれます"},
      {"negative id", stop(R"({"delete":[-1]})"), "候補にない id が含まれます"},
      {"fractional id", stop(R"({"delete":[1.5]})"), "候補にない id が含まれます"},
      {"integral float", stop(R"({"delete":[0.0]})"), "候補にない id が含まれます"},
      {"string id", stop(R"({"delete":["0"]})"), "候補にない id が含まれます"},
      {"huge id", stop(R"({"delete":[18446744073709551615]})"), "候補にない id が含まれます"},
      {"duplicate id", stop(R"({"delete":[0,0]})"), "同じ id が重複しています"},
      {"time limit", std::unexpected(LlmError::timeout()), "LLM の応答が時間上限を超えました"},
      {"server error", std::unexpected(LlmError::status(503)), "LLM が失敗を返しました（HTTP 503）"},
      {"unreadable", std::unexpected(LlmError::unreadable()), "LLM の応答を読めません"},
  };
  // With one candidate, id 1 is already out of range. An id must also be written as a JSON
  // integer, so 0.0 is refused although it equals 0. A single bad id spoils the whole answer:
  // nothing is deleted, one line is logged and the counter goes from 0 to 1.
  for (const BadAnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    Pass pass;
    pass.client->push(c.answer);
    LogCapture log;
    EXPECT_EQ(pass.run(kFillerText), (FormatResult{std::string(kFillerText), {}, FormatStatus::Failed}));
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"LLM 整形に失敗しました（" + c.reason + "）。ルール整形の結果で続けます"});
    EXPECT_EQ(pass.counter->load(), 1u);
  }
}

struct ScenarioCase {
  const char* name;
  std::string_view text;
  std::string answer;
  // Edits are half-open ranges in characters of the input, unlike the byte offsets of candidates.
  // In "玄関を、えーと、閉めてください" the filler takes characters 4 to 7, hence {4, 8}.
  FormatResult want;
  std::uint32_t want_counter;  // starting from 2
};

TEST(LlmCleanup, ChosenCandidatesAndRuleEdits) {
  // Model deletions and rule edits are merged when they touch. In the sentence with えーっと the rules
  // would turn the blank at 7 into 。, but the deletion of 8 to 11 begins right behind it, so one
  // edit {7, 12} removes both. Deleting from "3えー、4" would produce the new number 34, so the raw
  // text is kept; the answer itself was usable and still resets the counter. Deleting all of "あの、"
  // would leave nothing, which counts as a failure.
  const std::vector<ScenarioCase> cases = {
      {"filler chosen", kFillerText, R"({"delete":[0]})", {"玄関を、閉めてください", {{4, 8}}, FormatStatus::Formatted}, 0},
      {"other members are ignored", kFillerText, R"({"note":"x","delete":[0]})",
       {"玄関を、閉めてください", {{4, 8}}, FormatStatus::Formatted}, 0},
      {"nothing chosen, no rule edits", kFillerText, R"({"delete":[]})",
       {std::string(kFillerText), {}, FormatStatus::Unchanged}, 0},
      {"touching blank run joins the filler and loses its 。", "明日は晴れです えーっと今日は雨", R"({"delete":[0]})",
       {"明日は晴れです今日は雨", {{7, 12}}, FormatStatus::Formatted}, 0},
      {"a replacement apart from the filler stays", "明日は晴れです 今日の天気は、えーと、雨です",
       R"({"delete":[0]})", {"明日は晴れです。今日の天気は、雨です", {{7, 8}, {15, 19}}, FormatStatus::Formatted}, 0},
      {"nothing chosen, rule edits applied", "明日は晴れです 今日の天気は、えーと、雨です", R"({"delete":[]})",
       {"明日は晴れです。今日の天気は、えーと、雨です", {{7, 8}}, FormatStatus::Formatted}, 0},
      {"corrected number may go", "3時、いや4時に", R"({"delete":[0]})", {"4時に", {{0, 5}}, FormatStatus::Formatted}, 0},
      {"leading cut joins the chosen restatement", "えーと、書類を、いや契約書を確認する", R"({"delete":[0]})",
       {"契約書を確認する", {{0, 10}}, FormatStatus::Formatted}, 0},
      {"joined numbers keep the raw text", "3えー、4", R"({"delete":[0]})", {"3えー、4", {}, FormatStatus::KeptRaw}, 0},
      {"whole text deleted", "あの、", R"({"delete":[0]})", {"あの、", {}, FormatStatus::Failed}, 3},
  };
  for (const ScenarioCase& c : cases) {
    SCOPED_TRACE(c.name);
    Pass pass;
    // Starting from 2 tells both outcomes apart: a usable answer gives 0, a failure gives 3.
    pass.counter->store(2);
    pass.client->answer(c.answer);
    LogCapture log;
    EXPECT_EQ(pass.run(c.text), c.want);
    EXPECT_EQ(pass.counter->load(), c.want_counter);
    const bool fell_back = c.want.status == FormatStatus::Failed;
    // Only the answer that deletes the whole text may log anything; a kept raw text stays silent.
    EXPECT_EQ(log.contains("入力の全体を消す応答です"), fell_back);
    EXPECT_EQ(log.lines().size(), fell_back ? 1u : 0u);
  }
}

TEST(LlmCleanup, FailureCounterSaturatesAndResets) {
  Pass pass;  // an empty script answers "unavailable"
  LogCapture log;
  // The fourth failure leaves the counter at its ceiling of 3.
  for (const std::uint32_t want : {1u, 2u, 3u, 3u}) {
    (void)pass.run(kFillerText);
    EXPECT_EQ(pass.counter->load(), want);
  }
  // Nothing to ask: no request, the counter keeps its value.
  const std::size_t sent = pass.client->requests().size();
  // No candidates means that the model was not tried, so this is neither a success that resets the
  // counter nor a failure.
  EXPECT_EQ(pass.run("今日は晴れです"), (FormatResult{"今日は晴れです", {}, FormatStatus::Unchanged}));
  EXPECT_EQ(pass.client->requests().size(), sent);
  EXPECT_EQ(pass.counter->load(), 3u);

  pass.client->answer(R"({"delete":[0]})");
  (void)pass.run(kFillerText);
  // One usable answer clears the counter at once, even from the ceiling.
  EXPECT_EQ(pass.counter->load(), 0u);

  // Without a counter a failure is still logged and falls back.
  LlmFormatter uncounted(pass.client, nullptr, kLimit);
  // The script is empty again, so this request fails as well, and the null counter must be
  // tolerated.
  EXPECT_EQ(uncounted.format(kFillerText)->status, FormatStatus::Failed);
}

}  // namespace
}  // namespace parlowen::llm_formatting
