#pragma once
// Keeps the answers a page call received, and lets a test wait for one.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "commands/reply.h"

namespace parlowen::testing {

class FakeResponder final : public commands::Responder {
 public:
  struct Answer {
    bool ok = false;
    nlohmann::ordered_json value;  // the result, or the error
  };

  void resolve(nlohmann::ordered_json value) override { add({true, std::move(value)}); }
  void reject(nlohmann::ordered_json error) override { add({false, std::move(error)}); }

  // The first answer, waiting up to `limit` for it.
  std::optional<Answer> wait(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, limit, [&] { return !answers_.empty(); });
    if (answers_.empty()) return std::nullopt;
    return answers_.front();
  }
  [[nodiscard]] std::size_t count() const {
    std::lock_guard lock(mutex_);
    return answers_.size();
  }

 private:
  void add(Answer a) {
    {
      std::lock_guard lock(mutex_);
      answers_.push_back(std::move(a));
    }
    cv_.notify_all();
  }
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Answer> answers_;
};

}  // namespace parlowen::testing
