// HTTP transport of the chat client; see local_server_client.h.
#include "llm_server/local_server_client.h"

#include <nlohmann/json.hpp>

#include "common/log.h"
#include "common/utf8.h"
#include "llm_server/chat_request.h"
#include "llm_server/server_requests.h"

namespace parlowen::llm_server {

std::expected<ChatAnswer, LlmError> LocalServerClient::send_chat_request(const ChatRequest& request) {
  http::HttpRequest http = local_server_request(server_.socket, server_.pid, "/v1/chat/completions");
  http.post = true;
  http.body = chat_request_body(request);
  http.headers = {bearer_header(server_.key), "Content-Type: application/json"};
  http.total_limit = request.time_limit;
  auto response = http::http_fetch(http, 400);
  if (!response) {
    if (response.error().kind == http::HttpFailureKind::Refused) {
      log_fmt("LLM サーバーに要求を送りませんでした: {}", response.error().message);
      return std::unexpected(LlmError::unavailable());
    }
    if (response.error().kind == http::HttpFailureKind::TimedOut) return std::unexpected(LlmError::timeout());
    if (response.error().kind == http::HttpFailureKind::TooLarge) return std::unexpected(LlmError::unreadable());
    return std::unexpected(response.error().head_seen ? LlmError::unreadable() : LlmError::unavailable());
  }
  if (response->head.status >= 400)
    return std::unexpected(LlmError::status(static_cast<std::uint16_t>(response->head.status)));
  return read_chat_answer(response->body);
}

std::shared_ptr<ChatClient> make_chat_client(const ServerInfo& server) {
  return std::make_shared<LocalServerClient>(server);
}

std::expected<ChatAnswer, LlmError> read_chat_answer(std::string_view body) {
  if (!utf8::is_valid(body)) return std::unexpected(LlmError::unreadable());
  const auto json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::unexpected(LlmError::unreadable());
  const auto choices = json.find("choices");
  if (choices == json.end() || !choices->is_array() || choices->empty()) return std::unexpected(LlmError::unreadable());
  const auto& first = (*choices)[0];
  const auto content_ptr = nlohmann::json::json_pointer("/message/content");
  if (!first.is_object() || !first.contains(content_ptr)) return std::unexpected(LlmError::unreadable());
  const auto& content = first.at(content_ptr);
  const auto finish = first.find("finish_reason");
  if (!content.is_string() || finish == first.end() || !finish->is_string())
    return std::unexpected(LlmError::unreadable());
  return ChatAnswer{content.get<std::string>(), finish->get<std::string>()};
}

WarmUp chat_warm_up(ChatRequest request) {
  return [request = std::move(request)](const ServerInfo& server) -> std::expected<void, std::string> {
    auto answer = make_chat_client(server)->send_chat_request(request);
    if (!answer) return std::unexpected(display_text(answer.error()));
    return {};
  };
}

}  // namespace parlowen::llm_server
