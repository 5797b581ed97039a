#pragma once
// Keeps spawned bodies instead of starting threads, so a test runs them when
// it chooses (or never); can refuse to start them, like a system out of
// threads.

#include <atomic>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "controller/thread_spawner.h"

namespace parlowen::testing {

class FakeThreadSpawner final : public controller::ThreadSpawner {
 public:
  bool spawn(std::function<void()> body) override {
    std::lock_guard lock(mutex_);
    if (refuse) return false;
    bodies_.push_back(std::move(body));
    return true;
  }

  // While true, spawn() answers false.
  std::atomic<bool> refuse{false};

  // Takes the kept bodies out, oldest first.
  [[nodiscard]] std::vector<std::function<void()>> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(bodies_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::function<void()>> bodies_;
};

}  // namespace parlowen::testing
