#pragma once
// An unbounded multi-producer queue: a mutex and a condition variable; and a
// doorbell that lets one consumer wait on several channels at once.
//
// Threads: send() from any thread; receive() from any thread (usually one
// consumer). close() wakes every receiver; after it, receive() drains what is
// left and then returns nullopt, and send() returns false.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace parlowen {

// Rung by every channel it is attached to when a value arrives or the channel
// closes. A ring is kept until the next wait takes it, so none is lost
// between a look at the channels and the wait.
class Doorbell {
 public:
  void ring() {
    {
      std::lock_guard lock(mutex_);
      rung_ = true;
    }
    cv_.notify_all();
  }

  // Waits until rung or `limit` has passed; takes the ring. False on time-out.
  template <typename Rep, typename Period>
  bool wait_for(std::chrono::duration<Rep, Period> limit) {
    std::unique_lock lock(mutex_);
    const bool rung = cv_.wait_for(lock, limit, [&] { return rung_; });
    rung_ = false;
    return rung;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool rung_ = false;  // guarded by mutex_
};

template <typename T>
class Channel {
 public:
  // Queues `value`; false when the channel is closed (the value is dropped).
  bool send(T value) {
    std::shared_ptr<Doorbell> bell;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      queue_.push_back(std::move(value));
      bell = bell_;
    }
    cv_.notify_one();
    if (bell) bell->ring();
    return true;
  }

  // Rings `bell` on every later send and on close; rings it at once when a
  // value is already queued or the channel is closed.
  void attach(std::shared_ptr<Doorbell> bell) {
    bool ring_now = false;
    {
      std::lock_guard lock(mutex_);
      bell_ = bell;
      ring_now = !queue_.empty() || closed_;
    }
    if (ring_now && bell) bell->ring();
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
    std::shared_ptr<Doorbell> bell;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      bell = bell_;
    }
    cv_.notify_all();
    if (bell) bell->ring();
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
  std::shared_ptr<Doorbell> bell_;  // guarded by mutex_
};

}  // namespace parlowen
