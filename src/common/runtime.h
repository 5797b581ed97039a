#pragma once
// The task runtime: one thread pool for command tasks (short work the page
// asks for) and one for blocking jobs (downloads, model loads, disk scans),
// so a slow job never holds up a command.
//
// Both pools are elastic: each keeps the threads it was created with and
// starts another whenever work is queued and no thread is free (up to 512),
// so command tasks that wait for their jobs, and jobs that wait for a lock,
// never leave new work without a thread. Threads beyond the standing ones
// end after the idle limit without work; the standing ones sleep until work
// comes, so an idle program does not wake.
//
// Threads: spawn_* from any thread. Destruction waits for running tasks and
// drops queued ones.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace parlowen {

class Runtime {
 public:
  // Starts a detached thread that runs `body`; throws std::system_error when
  // the system refuses. Tests pass their own to refuse starts.
  using ThreadStart = std::function<void(std::function<void()> body)>;

  // The standing threads of each pool. Without `start`, a std::thread.
  // `idle_limit`: how long a thread beyond the standing ones waits for work
  // before it ends.
  Runtime(std::size_t command_threads, std::size_t blocking_threads, ThreadStart start = {},
          std::chrono::milliseconds idle_limit = std::chrono::seconds(10));
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Queues `task` on the command pool. An exception escaping `task` is logged
  // and swallowed, so a faulty task never ends the process.
  void spawn(std::function<void()> task);
  // Queues `task` on the blocking pool, with the same guard.
  void spawn_blocking(std::function<void()> task);
  // Stops accepting work, finishes running tasks and joins the threads.
  void shutdown();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace parlowen
