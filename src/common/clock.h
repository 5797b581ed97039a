#pragma once
// Time behind seams, so that tests never wait out real timers.
//
//   Clock  steady time, Unix milliseconds and sleeping.
//   Timer  runs a callback once after a delay, cancellable.
//
// The system implementations are here; tests/fakes/fake_clock.h has a manual
// clock and timer that advance only when the test says so.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace parlowen {

using SteadyTime = std::chrono::steady_clock::time_point;
using Millis = std::chrono::milliseconds;

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic time. Any thread.
  [[nodiscard]] virtual SteadyTime now() const = 0;
  // Wall-clock time as milliseconds since the Unix epoch. Any thread.
  [[nodiscard]] virtual std::int64_t unix_ms() const = 0;
  // Blocks the calling thread for `d` (a fake returns at once, advancing time).
  virtual void sleep_for(Millis d) = 0;
};

// The real clock. Thread-safe; one shared instance.
[[nodiscard]] std::shared_ptr<Clock> system_clock();

using TimerId = std::uint64_t;

class Timer {
 public:
  virtual ~Timer() = default;
  // Runs `callback` once, `delay` from now, on the timer's own thread (a fake
  // runs it inside advance()). Returns an id for cancel(). Any thread.
  virtual TimerId schedule(Millis delay, std::function<void()> callback) = 0;
  // Cancels a pending callback; returns false when it already ran or was
  // cancelled. A callback already running is not waited for. Any thread.
  virtual bool cancel(TimerId id) = 0;
};

// A timer with one thread of its own; destroying it drops pending callbacks
// and joins the thread.
[[nodiscard]] std::unique_ptr<Timer> make_thread_timer();

}  // namespace parlowen
