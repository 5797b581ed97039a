// Two elastic thread pools; see runtime.h.
//
// Threads
//   workers   each pool's threads run queued tasks. A pool keeps its standing
//             threads and starts another whenever a task is queued while
//             fewer threads wait than tasks are queued, up to kMaxThreads;
//             a thread beyond the standing ones leaves after kIdleLimit
//             without work. Workers are detached and share the pool's State,
//             so a worker that is still returning never touches freed memory.
// Locks
//   State::mutex guards everything in State. Tasks run without it; a dropped
//   task is destroyed after it is released.
// Invariants
//   idle <= threads <= kMaxThreads; once stopping is set no task is queued.
#include "common/runtime.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "common/log.h"

namespace parlowen {

namespace {

constexpr std::size_t kMaxThreads = 512;
constexpr auto kIdleLimit = std::chrono::seconds(10);

std::function<void()> guarded(std::function<void()> task) {
  return [task = std::move(task)] { run_logging_faults("タスクが異常終了しました", task); };
}

class ElasticPool {
 public:
  ElasticPool(std::size_t standing, Runtime::ThreadStart start)
      : state_(std::make_shared<State>(standing, std::move(start))) {
    std::lock_guard lock(state_->mutex);
    for (std::size_t i = 0; i < standing; ++i) start_thread_locked(state_);
  }
  ElasticPool(const ElasticPool&) = delete;
  ElasticPool& operator=(const ElasticPool&) = delete;

  void post(std::function<void()> task) {
    std::unique_lock lock(state_->mutex);
    if (state_->stopping) {
      lock.unlock();
      return;  // `task` is dropped here, outside the lock
    }
    state_->queue.push_back(std::move(task));
    if (state_->queue.size() > state_->idle && state_->threads < kMaxThreads) start_thread_locked(state_);
    state_->work.notify_one();
  }

  // Drops queued tasks and waits until every worker has left (but the
  // calling one, when a task of this pool shuts its own runtime down).
  void shutdown() {
    std::deque<std::function<void()>> dropped;
    {
      std::unique_lock lock(state_->mutex);
      state_->stopping = true;
      dropped.swap(state_->queue);
      state_->work.notify_all();
      const std::size_t self = current_pool == state_.get() ? 1 : 0;
      state_->gone.wait(lock, [&] { return state_->threads == self; });
    }
  }

 private:
  struct State {
    State(std::size_t standing_threads, Runtime::ThreadStart thread_start)
        : standing(standing_threads), start(std::move(thread_start)) {}
    const std::size_t standing;
    const Runtime::ThreadStart start;
    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable gone;
    std::deque<std::function<void()>> queue;  // guarded by mutex
    std::size_t threads = 0;                  // guarded by mutex
    std::size_t idle = 0;                     // guarded by mutex
    bool stopping = false;                    // guarded by mutex
  };

  // Counts the thread only once it runs: a start the system refuses must not
  // leave shutdown() waiting for a thread that never was. The queued tasks
  // then wait for the threads the pool has.
  static void start_thread_locked(const std::shared_ptr<State>& state) {
    try {
      state->start([state] { work(state); });
    } catch (const std::system_error& e) {
      log_fmt("作業スレッドを起動できません: {}", e.what());
      return;
    }
    ++state->threads;
  }

  static void work(const std::shared_ptr<State>& state) {
    current_pool = state.get();
    std::unique_lock lock(state->mutex);
    while (true) {
      if (state->queue.empty() && !state->stopping) {
        ++state->idle;
        const bool woken = state->work.wait_for(lock, kIdleLimit,
                                                [&] { return !state->queue.empty() || state->stopping; });
        --state->idle;
        if (!woken && state->threads > state->standing) break;
        continue;
      }
      if (state->stopping) break;
      std::function<void()> task = std::move(state->queue.front());
      state->queue.pop_front();
      lock.unlock();
      task();
      task = nullptr;
      lock.lock();
    }
    --state->threads;
    state->gone.notify_all();
  }

  static thread_local const State* current_pool;
  const std::shared_ptr<State> state_;
};

thread_local const ElasticPool::State* ElasticPool::current_pool = nullptr;

}  // namespace

struct Runtime::Impl {
  Impl(std::size_t command_threads, std::size_t blocking_threads, const ThreadStart& start)
      : commands(command_threads, start), blocking(blocking_threads, start) {}
  ElasticPool commands;
  ElasticPool blocking;
};

Runtime::Runtime(std::size_t command_threads, std::size_t blocking_threads, ThreadStart start) {
  if (!start) start = [](std::function<void()> body) { std::thread(std::move(body)).detach(); };
  impl_ = std::make_unique<Impl>(command_threads, blocking_threads, start);
}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(std::function<void()> task) { impl_->commands.post(guarded(std::move(task))); }

void Runtime::spawn_blocking(std::function<void()> task) { impl_->blocking.post(guarded(std::move(task))); }

void Runtime::shutdown() {
  impl_->commands.shutdown();
  impl_->blocking.shutdown();
}

}  // namespace parlowen
