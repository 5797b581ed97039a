#pragma once
// What the echo benchmarks share: the test sound server with its echo room
// (tests/pulse/echo_room.h), and spinning threads that keep cores busy while
// they measure.

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "pulse/echo_room.h"
#include "pulse/pulse_daemon.h"

namespace parlowen::bench {

// Starts the test sound server and opens its room; false, said on standard
// error, when either fails.
inline bool open_bench_room() {
  auto* daemon = testing::PulseDaemon::instance();
  if (daemon != nullptr && testing::open_echo_room(*daemon)) return true;
  std::fprintf(stderr, "no sound server\n");
  return false;
}

// `count` threads that spin until the object goes.
class BusyThreads {
 public:
  explicit BusyThreads(int count) {
    for (int i = 0; i < count; ++i)
      threads_.emplace_back([this] {
        while (!done_.load(std::memory_order_relaxed)) {
        }
      });
  }
  ~BusyThreads() {
    done_ = true;
    for (auto& thread : threads_) thread.join();
  }
  BusyThreads(const BusyThreads&) = delete;
  BusyThreads& operator=(const BusyThreads&) = delete;

 private:
  std::atomic<bool> done_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace parlowen::bench
