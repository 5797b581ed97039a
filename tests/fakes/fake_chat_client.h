#pragma once
// A chat client that answers from a script and records every request.
// An empty script answers LlmError::unavailable().
//
// Locks: mutex_ guards script_ and requests_; any thread may send.

#include <deque>
#include <expected>
#include <mutex>
#include <string>
#include <vector>

#include "llm_server/chat_client.h"

namespace parlowen::testing {

class FakeChatClient final : public llm_server::ChatClient {
 public:
  using Answer = std::expected<llm_server::ChatAnswer, llm_server::LlmError>;

  // Queues an answer with finish_reason "stop" and the given content.
  void answer(std::string content) { push(llm_server::ChatAnswer{std::move(content), "stop"}); }
  // Queues any answer or error.
  void push(Answer answer) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(answer));
  }

  Answer send_chat_request(const llm_server::ChatRequest& request) override {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    if (script_.empty()) return std::unexpected(llm_server::LlmError::unavailable());
    Answer next = std::move(script_.front());
    script_.pop_front();
    return next;
  }

  [[nodiscard]] std::vector<llm_server::ChatRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<Answer> script_;                    // guarded by mutex_
  std::vector<llm_server::ChatRequest> requests_;  // guarded by mutex_
};

}  // namespace parlowen::testing
