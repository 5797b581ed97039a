#pragma once
// A manual clock and timer: time moves only when the test calls advance()
// (or when code under test calls sleep_for, which advances instantly).
// Due timer callbacks run inside advance()/sleep_for() on the calling thread.
//
// Locks: mutex_ guards now_, unix_, pending_; released while callbacks run.

#include <map>
#include <mutex>
#include <vector>

#include "common/clock.h"

namespace parlowen::testing {

class FakeClock final : public Clock, public Timer {
 public:
  SteadyTime now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  std::int64_t unix_ms() const override {
    std::lock_guard lock(mutex_);
    return unix_ms_ + std::chrono::duration_cast<Millis>(now_ - SteadyTime{}).count();
  }
  void sleep_for(Millis d) override {
    {
      std::lock_guard lock(mutex_);
      sleeps_.push_back(d);
    }
    advance(d);
  }

  TimerId schedule(Millis delay, std::function<void()> callback) override {
    std::lock_guard lock(mutex_);
    const TimerId id = ++next_id_;
    pending_.emplace(id, Pending{now_ + delay, std::move(callback)});
    return id;
  }
  bool cancel(TimerId id) override {
    std::lock_guard lock(mutex_);
    return pending_.erase(id) > 0;
  }

  // Moves time forward by `d`, running every callback that falls due, in order.
  void advance(Millis d) {
    SteadyTime target;
    {
      std::lock_guard lock(mutex_);
      target = now_ + d;
    }
    for (;;) {
      std::function<void()> callback;
      {
        std::lock_guard lock(mutex_);
        auto next = pending_.end();
        for (auto it = pending_.begin(); it != pending_.end(); ++it)
          if (it->second.due <= target && (next == pending_.end() || it->second.due < next->second.due))
            next = it;
        if (next == pending_.end()) {
          now_ = target;
          return;
        }
        now_ = std::max(now_, next->second.due);
        callback = std::move(next->second.callback);
        pending_.erase(next);
      }
      callback();
    }
  }

  void set_unix_ms(std::int64_t ms) {
    std::lock_guard lock(mutex_);
    unix_ms_ = ms - std::chrono::duration_cast<Millis>(now_ - SteadyTime{}).count();
  }
  [[nodiscard]] std::size_t pending_count() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
  }
  [[nodiscard]] std::vector<Millis> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

 private:
  struct Pending {
    SteadyTime due;
    std::function<void()> callback;
  };
  mutable std::mutex mutex_;
  SteadyTime now_{std::chrono::hours(1)};
  std::int64_t unix_ms_ = 1'700'000'000'000;
  std::map<TimerId, Pending> pending_;
  TimerId next_id_ = 0;
  std::vector<Millis> sleeps_;
};

}  // namespace parlowen::testing
