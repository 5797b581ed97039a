// System clock and a one-thread timer; see clock.h.
//
// Threads
//   ThreadTimer runs every callback on worker_, one at a time.
// Locks
//   ThreadTimer::mutex_ guards pending_, next_id_ and stop_; never held while a
//   callback runs.
#include "common/clock.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "common/log.h"

namespace parlowen {
namespace {

class SystemClock final : public Clock {
 public:
  SteadyTime now() const override { return std::chrono::steady_clock::now(); }
  std::int64_t unix_ms() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  void sleep_for(Millis d) override { std::this_thread::sleep_for(d); }
};

class ThreadTimer final : public Timer {
 public:
  ThreadTimer() : worker_([this](std::stop_token st) { run(st); }) {}
  ~ThreadTimer() override {
    worker_.request_stop();
    cv_.notify_all();
  }

  TimerId schedule(Millis delay, std::function<void()> callback) override {
    std::lock_guard lock(mutex_);
    const TimerId id = ++next_id_;
    pending_.emplace(id, Entry{std::chrono::steady_clock::now() + delay, std::move(callback)});
    ++version_;
    cv_.notify_all();
    return id;
  }

  bool cancel(TimerId id) override {
    std::lock_guard lock(mutex_);
    return pending_.erase(id) > 0;
  }

 private:
  struct Entry {
    SteadyTime due;
    std::function<void()> callback;
  };


  void run(std::stop_token st) {
    std::unique_lock lock(mutex_);
    while (!st.stop_requested()) {
      if (pending_.empty()) {
        cv_.wait(lock, st, [&] { return !pending_.empty(); });
        continue;
      }
      auto next = pending_.begin();
      for (auto it = pending_.begin(); it != pending_.end(); ++it)
        if (it->second.due < next->second.due) next = it;
      const SteadyTime due = next->second.due;
      if (std::chrono::steady_clock::now() < due) {
        const std::uint64_t seen = version_;
        cv_.wait_until(lock, st, due, [&] { return version_ != seen; });
        continue;
      }
      auto callback = std::move(next->second.callback);
      pending_.erase(next);
      lock.unlock();
      // A callback's fault ends that callback only: the timer goes on with the others.
      run_logging_faults("タイマーの処理が例外で終わりました", callback);
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable_any cv_;
  std::map<TimerId, Entry> pending_;  // guarded by mutex_
  TimerId next_id_ = 0;               // guarded by mutex_
  std::uint64_t version_ = 0;         // guarded by mutex_; bumped when pending_ gains an entry
  std::jthread worker_;
};

}  // namespace

std::shared_ptr<Clock> system_clock() {
  static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
  return clock;
}

std::unique_ptr<Timer> make_thread_timer() { return std::make_unique<ThreadTimer>(); }

}  // namespace parlowen
