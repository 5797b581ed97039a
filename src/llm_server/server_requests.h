#pragma once
// Requests to the program's own llama-server, which listens on a Unix socket
// in a folder of this user's alone: the address, the key's header, and the
// plain GETs used while it starts ("/health" without the key and
// "/v1/models" with it).
//
// Threads: any thread; nothing is shared between requests.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "http/http_client.h"

namespace parlowen::llm_server {

// The most bytes of an answer of the server that are read (head and body);
// a larger answer fails the request.
inline constexpr std::uint64_t kMaxServerAnswerBytes = 4u << 20;

// A request for `path` to the server on `socket`: http only, no redirects,
// never through a proxy (which would see the key and the text), the answer
// capped at kMaxServerAnswerBytes.
[[nodiscard]] http::HttpRequest local_server_request(const std::filesystem::path& socket, std::string_view path);

// "Authorization: Bearer {key}".
[[nodiscard]] std::string bearer_header(std::string_view key);

// One GET of `path` with a whole-request limit of 1 s; the authorisation
// header only when `key` is given. Answers the body when the status is
// exactly 200, else nullopt (callers do not tell failures apart).
[[nodiscard]] std::optional<std::string> llm_server_get(const std::filesystem::path& socket, std::string_view path,
                                                        std::optional<std::string_view> key);

}  // namespace parlowen::llm_server
