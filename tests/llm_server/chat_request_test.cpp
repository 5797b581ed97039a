/*
 * Pins the wire form of a chat request and the texts derived from it, so that a change in either
 * shows up as a failed comparison. One test compares the serialised body with a literal JSON
 * string, and the others check the answer schema and token budget for several candidate counts,
 * and the message shown for each error. The functions under test are called directly, with no
 * server or socket.
 */
#include "llm_server/chat_request.h"

#include <gtest/gtest.h>

#include "llm_formatting/prompts.h"

namespace parlowen::llm_server {
namespace {

// The prompts hold double quotes and nothing else JSON must escape.
std::string json_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    // A prompt holding a"b becomes a\"b. Backslashes and line breaks pass through unchanged, so a
    // prompt that gained one would need a further case here.
    if (c == '"') out += '\\';
    out += c;
  }
  return out;
}

TEST(ChatRequestBody, WarmUpSentenceByteForByte) {
  const ChatRequest request{
      R"({"candidates":[{"after":"閉めてください","before":"玄関を、","id":0,"text":"えーと、"}],)"
      R"("text":"玄関を、えーと、閉めてください"})",
      std::chrono::seconds(30), llm_formatting::kFillerPrompt, 1};
  // The keys stand in alphabetical order at each level, and the comparison depends on that order.
  const std::string want =
      R"({"cache_prompt":true,"chat_template_kwargs":{"enable_thinking":false},"max_tokens":64,"messages":[{"content":")" +
      json_escaped(llm_formatting::kFillerPrompt) +
      R"(","role":"system"},{"content":"{\"candidates\":[{\"after\":\"閉めてください\",\"before\":\"玄関を、\",\"id\":0,)"
      R"(\"text\":\"えーと、\"}],\"text\":\"玄関を、えーと、閉めてください\"}","role":"user"}],)"
      R"("response_format":{"schema":{"additionalProperties":false,"properties":{"delete":{"items":{"enum":[0],)"
      R"("type":"integer"},"maxItems":1,"type":"array"}},"required":["delete"],"type":"object"},"type":"json_object"},)"
      R"("seed":42,"stream":false,"temperature":0})";
  EXPECT_EQ(chat_request_body(request), want);
  EXPECT_EQ(chat_request_body(request), chat_request_body(request));
}

TEST(ChatRequestBody, ResponseFormatWithoutCandidates) {
  EXPECT_EQ(delete_response_format(0).dump(),
            R"({"schema":{"additionalProperties":false,"properties":{"delete":{"items":{"type":"integer"},)"
            R"("maxItems":0,"type":"array"}},"required":["delete"],"type":"object"},"type":"json_object"})");
  // Ids count from zero, so three candidates allow exactly 0, 1 and 2.
  EXPECT_EQ(delete_response_format(3)["schema"]["properties"]["delete"]["items"]["enum"].dump(), "[0,1,2]");
}

TEST(ChatRequestBody, TokenBudget) {
  struct Case {
    std::size_t n, want;
  };
  // The floor of 64 holds up to 19 candidates. From 20 to 100 the table grows by 3 a candidate (66
  // to 96 over ten), and the 101st, whose id 100 is the first with three digits, adds 4.
  constexpr Case cases[] = {{0, 64}, {1, 64}, {19, 64}, {20, 66}, {30, 96}, {100, 306}, {101, 310}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(max_tokens_for_candidates(c.n), c.want);
  }
}

TEST(LlmError, DisplayTexts) {
  EXPECT_EQ(display_text(LlmError::timeout()), "LLM の応答が時間上限を超えました");
  EXPECT_EQ(display_text(LlmError::unavailable()), "LLM を使えません");
  EXPECT_EQ(display_text(LlmError::status(503)), "LLM が失敗を返しました（HTTP 503）");
  EXPECT_EQ(display_text(LlmError::unreadable()), "LLM の応答を読めません");
}

}  // namespace
}  // namespace parlowen::llm_server
