#pragma once
// An unbounded multi-producer queue: a mutex and a condition variable.
//
// Threads: send() from any thread; receive() from any thread (usually one
// consumer). close() wakes every receiver; after it, receive() drains what is
// left and then returns nullopt, and send() returns false.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace parlowen {

template <typename T>
class Channel {
 public:
  // Queues `value`; false when the channel is closed (the value is dropped).
  bool send(T value) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      queue_.push_back(std::move(value));
    }
    cv_.notify_one();
    return true;
  }

  // Blocks until a value arrives; nullopt once closed and drained.
  std::optional<T> receive() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return !queue_.empty() || closed_; });
    return pop_locked();
  }

  // receive() with a time limit; nullopt on time-out too.
  template <typename Rep, typename Period>
  std::optional<T> receive_for(std::chrono::duration<Rep, Period> limit) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, limit, [&] { return !queue_.empty() || closed_; });
    return pop_locked();
  }

  // Returns a value if one is queued, without waiting.
  std::optional<T> try_receive() {
    std::lock_guard lock(mutex_);
    return pop_locked();
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    cv_.notify_all();
  }

  [[nodiscard]] bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  std::optional<T> pop_locked() {
    if (queue_.empty()) return std::nullopt;
    T v = std::move(queue_.front());
    queue_.pop_front();
    return v;
  }

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<T> queue_;  // guarded by mutex_
  bool closed_ = false;  // guarded by mutex_
};

}  // namespace parlowen
