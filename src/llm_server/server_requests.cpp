// Requests to the local server; see server_requests.h.
#include "llm_server/server_requests.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace parlowen::llm_server {

std::optional<std::string> check_server_peer(int socket, pid_t server_pid) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
    return fmt::format("ソケットの相手を確かめられません: {}", std::error_code(errno, std::generic_category()).message());
  if (peer.pid != server_pid || peer.uid != ::geteuid())
    return fmt::format("ソケットで応答したのは起動したサーバーではありません（pid {}、uid {}）", peer.pid, peer.uid);
  return std::nullopt;
}

http::HttpRequest local_server_request(const std::filesystem::path& socket, pid_t server_pid, std::string_view path) {
  http::HttpRequest request;
  // The host only names the server in the request; the socket reaches it.
  request.url = fmt::format("http://localhost{}", path);
  request.unix_socket = socket.string();
  request.protocols = "http";
  request.no_proxy = "*";
  request.max_response_bytes = kMaxServerAnswerBytes;
  request.check_peer = [server_pid](int connected) { return check_server_peer(connected, server_pid); };
  return request;
}

std::string bearer_header(std::string_view key) { return fmt::format("Authorization: Bearer {}", key); }

std::expected<std::string, ServerGetFailure> llm_server_get(const std::filesystem::path& socket, pid_t server_pid,
                                                            std::string_view path,
                                                            std::optional<std::string_view> key) {
  http::HttpRequest request = local_server_request(socket, server_pid, path);
  request.total_limit = std::chrono::seconds(1);
  if (key) request.headers.push_back(bearer_header(*key));
  auto response = http::http_fetch(request, 400);
  if (!response) {
    if (response.error().kind == http::HttpFailureKind::Refused)
      return std::unexpected(ServerGetFailure{std::move(response.error().message)});
    return std::unexpected(ServerGetFailure{});
  }
  if (response->head.status != 200) return std::unexpected(ServerGetFailure{});
  return std::move(response->body);
}

}  // namespace parlowen::llm_server
