// The start-up outcome cell; see startup_cell.h.
#include "app/startup_cell.h"

#include <utility>

namespace parlowen::app {

// Hands one start-up result to readers that poll, block or register a callback; storing the value
// and taking the waiter list under one lock means a callback is either taken here or run at once
// by when_ready.
void StartupCell::publish(bool models_ok) {
  std::vector<std::function<void(bool)>> waiters;
  {
    std::lock_guard lock(mutex_);
    value_ = models_ok;
    // Leaves the list empty, so a second publish does not call these callbacks again.
    waiters = std::exchange(waiters_, {});
  }
  cv_.notify_all();
  for (auto& ready : waiters) ready(models_ok);
}

std::optional<bool> StartupCell::current() const {
  std::lock_guard lock(mutex_);
  return value_;
}

void StartupCell::when_ready(std::function<void(bool)> ready) {
  std::optional<bool> known;
  {
    std::lock_guard lock(mutex_);
    if (!value_) {
      waiters_.push_back(std::move(ready));
      return;
    }
    known = value_;
  }
  ready(*known);
}

std::optional<bool> StartupCell::wait_for(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  cv_.wait_for(lock, limit, [&] { return value_.has_value(); });
  return value_;
}

}  // namespace parlowen::app
