#pragma once
// The plain GET requests to the local llama-server on 127.0.0.1, used while
// it starts: "/health" without the key and "/v1/models" with it.
//
// Threads: any thread; nothing is shared between requests.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/http_client.h"

namespace parlowen::llm_server {

// "http://127.0.0.1:{port}{path}".
[[nodiscard]] std::string loopback_url(std::uint16_t port, std::string_view path);

// A request to the local server: its loopback address, http only, no
// redirects and never through a proxy (which would see the key and the text).
[[nodiscard]] http::HttpRequest loopback_request(std::uint16_t port, std::string_view path);

// "Authorization: Bearer {key}".
[[nodiscard]] std::string bearer_header(std::string_view key);

// One GET of `path` with a whole-request limit of 1 s, no redirects and no
// proxy; the authorisation header only when `key` is given. Answers the body
// when the status is exactly 200, else nullopt (callers do not tell failures
// apart).
[[nodiscard]] std::optional<std::string> llm_server_get(std::uint16_t port, std::string_view path,
                                                        std::optional<std::string_view> key);

}  // namespace parlowen::llm_server
