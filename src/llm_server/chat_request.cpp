// The chat request body; see chat_request.h.
#include "llm_server/chat_request.h"

#include <algorithm>

namespace parlowen::llm_server {

std::size_t max_tokens_for_candidates(std::size_t n) {
  constexpr std::size_t kFloor = 64;
  if (n == 0) return kFloor;
  std::size_t total = 16;
  // Ids [low, high) have `digits` decimal digits.
  for (std::size_t low = 0, high = 10, digits = 1; low < n; low = high, high *= 10, ++digits)
    total += (std::min(high, n) - low) * (digits + 1);
  return std::max(kFloor, total);
}

nlohmann::json delete_response_format(std::size_t n) {
  nlohmann::json items = {{"type", "integer"}};
  if (n > 0) {
    nlohmann::json ids = nlohmann::json::array();
    for (std::size_t id = 0; id < n; ++id) ids.push_back(id);
    items["enum"] = std::move(ids);
  }
  nlohmann::json del = {{"type", "array"}, {"items", std::move(items)}, {"maxItems", n}};
  nlohmann::json schema = {
      {"type", "object"},
      {"properties", {{"delete", std::move(del)}}},
      {"required", {"delete"}},
      {"additionalProperties", false},
  };
  return {{"type", "json_object"}, {"schema", std::move(schema)}};
}

std::string chat_request_body(const ChatRequest& request) {
  // nlohmann::json keeps object keys in a std::map: ascending byte order.
  nlohmann::json body = {
      {"cache_prompt", true},
      {"chat_template_kwargs", {{"enable_thinking", false}}},
      {"max_tokens", max_tokens_for_candidates(request.candidate_count)},
      {"messages",
       nlohmann::json::array({
           {{"content", request.system_prompt}, {"role", "system"}},
           {{"content", request.user_content}, {"role", "user"}},
       })},
      {"response_format", delete_response_format(request.candidate_count)},
      {"seed", 42},
      {"stream", false},
      {"temperature", 0},  // an integer: 0.0 would be written as 0.0
  };
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace parlowen::llm_server
