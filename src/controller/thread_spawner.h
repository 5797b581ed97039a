#pragma once
// Starting the controller's threads behind a seam, so that tests can run a
// worker when they choose, or make its start fail.

#include <functional>
#include <memory>

namespace parlowen::controller {

class ThreadSpawner {
 public:
  virtual ~ThreadSpawner() = default;
  // Runs `body` on a new, unnamed, detached thread. False when no thread
  // could be started; `body` is then dropped without running. An exception
  // escaping `body` ends that thread only. Any thread.
  [[nodiscard]] virtual bool spawn(std::function<void()> body) = 0;
};

// Plain std::thread, detached. One shared, stateless instance.
[[nodiscard]] std::shared_ptr<ThreadSpawner> system_thread_spawner();

}  // namespace parlowen::controller
