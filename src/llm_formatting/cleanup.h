#pragma once
// The language-model clean-up pass: the rule pass plus the deletions the local
// model chooses among the pattern-found candidates. The model only names
// candidate ids; this code deletes the chosen stretches itself, so the model
// can never add or alter words. Any failure of the model gives the rule
// result (status 3); a result that would change a number or an identifier
// gives the raw text (status 2).
//
// Threads: LlmFormatter::format runs on the post-recording threads, possibly
// several at once. Its only shared state is the consecutive-failure counter
// (0 to 3), also read by the home screen: raised by a compare-and-swap loop,
// reset by a plain store.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "formatting/formatter.h"
#include "llm_formatting/candidates.h"
#include "llm_server/chat_client.h"

namespace parlowen::llm_formatting {

// Consecutive failures of the clean-up, shared with the home state.
using FailureCounter = std::atomic<std::uint32_t>;
inline constexpr std::uint32_t kMaxFailureCount = 3;

// Restatement kinds the pass offers: all but 1 and 2 (じゃなくて, ではなく),
// and 9, number restatements.
inline constexpr std::array<std::uint8_t, 8> kEnabledKinds = {0, 3, 4, 5, 6, 7, 8, 9};

class LlmFormatter final : public formatting::Formatter {
 public:
  // `failure_counter` may be null (nothing is counted then).
  LlmFormatter(std::shared_ptr<llm_server::ChatClient> client, std::shared_ptr<FailureCounter> failure_counter,
               std::chrono::milliseconds time_limit);

  // The clean-up pass. Asks the model only when there is a candidate, at most
  // once, bounded by the time limit. Never returns an error.
  [[nodiscard]] std::expected<formatting::FormatResult, formatting::FormatError> format(
      std::string_view text) const override;

 private:
  std::shared_ptr<llm_server::ChatClient> client_;
  std::span<const std::uint8_t> enabled_kinds_ = kEnabledKinds;
  std::shared_ptr<FailureCounter> failure_counter_;
  std::chrono::milliseconds time_limit_;
};

// The clean-up request for `text` and its candidates: the filler prompt when
// every candidate is a filler (also when there is none), else the restatement
// prompt; the user message of llm_user_json; the candidate count.
[[nodiscard]] llm_server::ChatRequest cleanup_chat_request(std::string_view text,
                                                           const std::vector<LlmCandidate>& candidates,
                                                           std::chrono::milliseconds time_limit);

// The request that readies a fresh server before it is handed over: a real
// clean-up request on a sample sentence with a filler, allowed 30 s.
[[nodiscard]] llm_server::ChatRequest warm_up_chat_request();

// The user message: {"candidates":[{"after","before","id","kind"?,"text"}…],
// "text"} written compactly with keys in byte order; "kind" ("filler" or
// "restatement") only when some candidate is not a filler.
[[nodiscard]] std::string llm_user_json(std::string_view text, const std::vector<LlmCandidate>& candidates);

// The "candidates" array of the user message.
[[nodiscard]] nlohmann::json candidates_json(std::string_view text, const std::vector<LlmCandidate>& candidates,
                                             bool with_kind);

// The ids the model chose, in its order, or the reason the answer is unusable:
// not finished with "stop", not an object with a "delete" array, an id that is
// not a non-negative integer below `n`, or an id given twice.
[[nodiscard]] std::expected<std::vector<std::size_t>, std::string_view> parse_delete_ids(
    const llm_server::ChatAnswer& answer, std::size_t n);

// Counts a failure (saturating at 3) when `counter` is given, logs
// "LLM 整形に失敗しました（{reason}）。ルール整形の結果で続けます" and returns the rule
// result's text and ranges with status 3.
[[nodiscard]] formatting::FormatResult llm_fallback_result(FailureCounter* counter,
                                                           const formatting::FormatResult& rule_result,
                                                           std::string_view reason);

}  // namespace parlowen::llm_formatting
