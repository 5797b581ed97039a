// Requests to the local server; see server_requests.h.
#include "llm_server/server_requests.h"

#include <fmt/format.h>

namespace parlowen::llm_server {

http::HttpRequest local_server_request(const std::filesystem::path& socket, std::string_view path) {
  http::HttpRequest request;
  // The host only names the server in the request; the socket reaches it.
  request.url = fmt::format("http://localhost{}", path);
  request.unix_socket = socket.string();
  request.protocols = "http";
  request.no_proxy = "*";
  request.max_response_bytes = kMaxServerAnswerBytes;
  return request;
}

std::string bearer_header(std::string_view key) { return fmt::format("Authorization: Bearer {}", key); }

std::optional<std::string> llm_server_get(const std::filesystem::path& socket, std::string_view path,
                                          std::optional<std::string_view> key) {
  http::HttpRequest request = local_server_request(socket, path);
  request.total_limit = std::chrono::seconds(1);
  if (key) request.headers.push_back(bearer_header(*key));
  auto response = http::http_fetch(request, 400);
  if (!response || response->head.status != 200) return std::nullopt;
  return std::move(response->body);
}

}  // namespace parlowen::llm_server
