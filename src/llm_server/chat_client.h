#pragma once
// The seam through which the clean-up pass reaches the local language-model
// server: one chat-completion request in, the raw answer (or an LlmError) out.
// What the answer means is the caller's business; the client only carries it.
//
// Threads: a ChatClient is shared by reference count and holds no mutable
// state; several threads may send through it at once.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace parlowen::llm_server {

struct ChatRequest {
  std::string user_content;              // the user message (JSON text) built from the transcript
  std::chrono::milliseconds time_limit{};  // connect, send, wait and read must all end within it
  std::string_view system_prompt;        // one of the pass's static prompts
  std::size_t candidate_count = 0;       // sizes the token budget and the response schema
};

struct ChatAnswer {
  std::string content;        // choices[0].message.content
  std::string finish_reason;  // choices[0].finish_reason
  friend bool operator==(const ChatAnswer&, const ChatAnswer&) = default;
};

struct LlmError {
  enum class Kind : std::uint8_t { Timeout = 0, Unavailable = 1, Status = 2, Unreadable = 3 };
  Kind kind = Kind::Unavailable;
  std::uint16_t http_status = 0;  // only for Status

  static LlmError timeout() { return {Kind::Timeout, 0}; }
  static LlmError unavailable() { return {Kind::Unavailable, 0}; }
  static LlmError status(std::uint16_t code) { return {Kind::Status, code}; }
  static LlmError unreadable() { return {Kind::Unreadable, 0}; }
  friend bool operator==(const LlmError&, const LlmError&) = default;
};

// "LLM の応答が時間上限を超えました", "LLM を使えません",
// "LLM が失敗を返しました（HTTP {code}）" or "LLM の応答を読めません".
[[nodiscard]] std::string display_text(const LlmError& error);

class ChatClient {
 public:
  virtual ~ChatClient() = default;
  // Sends one request and waits for the answer, at most request.time_limit.
  [[nodiscard]] virtual std::expected<ChatAnswer, LlmError> send_chat_request(const ChatRequest& request) = 0;
};

// Hands out a client of the local server only while the server is running.
// The post-recording pipeline asks once per dictation and keeps the client for
// that dictation; a client may outlive its server, and its requests then fail.
class LlmProvider {
 public:
  virtual ~LlmProvider() = default;
  // The running server's client, or null when the server is not running.
  // Any thread; never blocks on the server.
  [[nodiscard]] virtual std::shared_ptr<ChatClient> llm_client_if_running() const = 0;
};

}  // namespace parlowen::llm_server
