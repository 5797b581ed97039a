#pragma once
// The chat-completion request body sent to the local server, with the two
// pieces sized by the candidate count: the token budget and the response
// schema that limits the answer to {"delete": [ids]}.
//
// Every object is written compactly with its keys in ascending byte order, so
// one request always gives the same bytes. Pure; callable from any thread.

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

#include "llm_server/chat_client.h"

namespace parlowen::llm_server {

// Tokens allowed for an answer naming up to `n` ids: 64 when n is 0, else the
// larger of 64 and 16 plus, for each id below n, its decimal digits plus one.
// Example: max_tokens_for_candidates(30) == 16 + 10 * 2 + 20 * 3 == 96
[[nodiscard]] std::size_t max_tokens_for_candidates(std::size_t n);

// {"schema":{"additionalProperties":false,"properties":{"delete":{"items":
// {"enum":[0,…,n-1],"type":"integer"},"maxItems":n,"type":"array"}},
// "required":["delete"],"type":"object"},"type":"json_object"}; with n = 0
// the items are {"type":"integer"}.
[[nodiscard]] nlohmann::json delete_response_format(std::size_t n);

// The whole body of POST /v1/chat/completions for `request`. Invalid UTF-8
// in the texts is written as U+FFFD rather than failing.
[[nodiscard]] std::string chat_request_body(const ChatRequest& request);

}  // namespace parlowen::llm_server
