#pragma once
// Requests to the program's own llama-server, which listens on a Unix socket
// in a folder of this user's alone: the address, the check of the
// connection's peer, the key's header, and the plain GETs used while it
// starts ("/health" without the key and "/v1/models" with it).
//
// Every request goes out only to the server the program started: once the
// connection is made, the peer's credentials (SO_PEERCRED) must name that
// process and this user, else nothing is sent (no key, no text) and the
// request fails as http::HttpFailureKind::Refused with a Japanese text.
//
// Threads: any thread; nothing is shared between requests.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "http/http_client.h"

namespace parlowen::llm_server {

// The most bytes of an answer of the server that are read (head and body);
// a larger answer fails the request.
inline constexpr std::uint64_t kMaxServerAnswerBytes = 4u << 20;

// Nothing when the peer of the connected Unix socket `socket` is the process
// `server_pid` running as this user; else why not, e.g.
// "ソケットで応答したのは起動したサーバーではありません（pid 42、uid 65534）".
[[nodiscard]] std::optional<std::string> check_server_peer(int socket, pid_t server_pid);

// A request for `path` to the server `server_pid` on `socket`: http only, no
// redirects, never through a proxy (which would see the key and the text),
// the answer capped at kMaxServerAnswerBytes, the peer checked (above).
[[nodiscard]] http::HttpRequest local_server_request(const std::filesystem::path& socket, pid_t server_pid,
                                                     std::string_view path);

// "Authorization: Bearer {key}".
[[nodiscard]] std::string bearer_header(std::string_view key);

// Why a GET gave no body: `refused_peer` holds check_server_peer's text when
// another process answered on the socket; otherwise callers do not tell
// failures apart.
struct ServerGetFailure {
  std::optional<std::string> refused_peer;
};

// One GET of `path` with a whole-request limit of 1 s; the authorisation
// header only when `key` is given. Answers the body when the status is
// exactly 200.
[[nodiscard]] std::expected<std::string, ServerGetFailure>
llm_server_get(const std::filesystem::path& socket, pid_t server_pid, std::string_view path,
               std::optional<std::string_view> key);

}  // namespace parlowen::llm_server
