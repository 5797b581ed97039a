#pragma once
// The ChatClient that talks to the program's own llama-server over HTTP/1.1
// on its private Unix socket, with the per-start bearer key.
//
// Wire form: POST "/v1/chat/completions" with "Authorization: Bearer {key}"
// and "Content-Type: application/json", no redirects, no proxy, the
// request's time limit for the whole exchange (a limit of zero or less is an
// immediate Timeout). A status of 400 or more is Status without reading the
// body; an answer larger than kMaxServerAnswerBytes is Unreadable. When the
// socket's peer is not the server's process (server_requests.h) nothing is
// sent: the refusal is logged and the request is Unavailable.
//
// Threads: a client holds only a copy of the key and the socket's path; any
// number of threads may send through one at once. It may outlive its server;
// its requests then fail with Unavailable.

#include <expected>
#include <memory>
#include <string_view>

#include "llm_server/chat_client.h"
#include "llm_server/llm_launch.h"
#include "llm_server/server_process.h"

namespace parlowen::llm_server {

class LocalServerClient final : public ChatClient {
 public:
  explicit LocalServerClient(ServerInfo server) : server_(std::move(server)) {}
  [[nodiscard]] std::expected<ChatAnswer, LlmError> send_chat_request(const ChatRequest& request) override;

 private:
  const ServerInfo server_;
};

// A new LocalServerClient for `server`.
[[nodiscard]] std::shared_ptr<ChatClient> make_chat_client(const ServerInfo& server);

// Reads choices[0].message.content and choices[0].finish_reason, both strings,
// from a JSON answer body; any deviation (also text that is not UTF-8) is
// Unreadable. Further choices are ignored.
[[nodiscard]] std::expected<ChatAnswer, LlmError> read_chat_answer(std::string_view body);

// The warm-up of a fresh server: sends `request` through make_chat_client and
// accepts any answer; a failure's text is the LlmError's display text.
[[nodiscard]] WarmUp chat_warm_up(ChatRequest request);

}  // namespace parlowen::llm_server
