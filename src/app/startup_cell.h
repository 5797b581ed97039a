#pragma once
// Whether the start-up finished with good speech models: empty while the
// start-up hook runs, then true or false, set once. Readers either wait for
// the value or ask to be called when it arrives, so a waiting page command
// need not hold a worker thread.
//
// Threads: any thread. mutex_ guards value_ and waiters_; callbacks run
// outside the lock, on the publishing thread (or at once on the caller's when
// the value is known).

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace parlowen::app {

class StartupCell {
 public:
  // Stores the outcome (also when nobody waits) and wakes every reader. A
  // later publish replaces the value and wakes again.
  void publish(bool models_ok);

  // The value now, empty while the start runs.
  [[nodiscard]] std::optional<bool> current() const;

  // Calls `ready` with the value as soon as it is known: at once when it is.
  void when_ready(std::function<void(bool)> ready);

  // Blocks until the value is known or `limit` has passed (then empty).
  [[nodiscard]] std::optional<bool> wait_for(std::chrono::milliseconds limit) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::optional<bool> value_;                       // guarded by mutex_
  std::vector<std::function<void(bool)>> waiters_;  // guarded by mutex_
};

}  // namespace parlowen::app
