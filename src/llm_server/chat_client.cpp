// Display texts of the chat client's errors; see chat_client.h.
#include "llm_server/chat_client.h"

#include <fmt/format.h>

namespace parlowen::llm_server {

std::string display_text(const LlmError& error) {
  switch (error.kind) {
    case LlmError::Kind::Timeout: return "LLM の応答が時間上限を超えました";
    case LlmError::Kind::Unavailable: return "LLM を使えません";
    case LlmError::Kind::Status: return fmt::format("LLM が失敗を返しました（HTTP {}）", error.http_status);
    case LlmError::Kind::Unreadable: return "LLM の応答を読めません";
  }
  return "LLM を使えません";
}

}  // namespace parlowen::llm_server
