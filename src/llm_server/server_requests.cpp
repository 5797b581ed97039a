// GET requests to the local server; see server_requests.h.
#include "llm_server/server_requests.h"

#include <fmt/format.h>

namespace parlowen::llm_server {

std::string loopback_url(std::uint16_t port, std::string_view path) {
  return fmt::format("http://127.0.0.1:{}{}", port, path);
}

http::HttpRequest loopback_request(std::uint16_t port, std::string_view path) {
  http::HttpRequest request;
  request.url = loopback_url(port, path);
  request.protocols = "http";
  request.no_proxy = "*";
  return request;
}

std::string bearer_header(std::string_view key) { return fmt::format("Authorization: Bearer {}", key); }

std::optional<std::string> llm_server_get(std::uint16_t port, std::string_view path,
                                          std::optional<std::string_view> key) {
  http::HttpRequest request = loopback_request(port, path);
  request.total_limit = std::chrono::seconds(1);
  if (key) request.headers.push_back(bearer_header(*key));
  auto response = http::http_fetch(request, 400);
  if (!response || response->head.status != 200) return std::nullopt;
  return std::move(response->body);
}

}  // namespace parlowen::llm_server
