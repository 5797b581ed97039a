// Two elastic thread pools; see runtime.h.
//
// Threads
//   workers   each pool's threads run queued tasks. A pool keeps its standing
//             threads and starts another whenever a task is queued while
//             fewer threads wait than tasks are queued, up to kMaxThreads.
//             A thread started while the pool has fewer than its standing
//             threads is a standing one: it waits for work without a
//             deadline, so an idle pool never wakes. Any other thread leaves
//             after the idle limit without work. Workers are detached and
//             share the pool's State, so a worker that is still returning
//             never touches freed memory.
// Locks
//   State::mutex guards everything in State. Tasks run without it; a dropped
//   task is destroyed after it is released.
// Invariants
//   idle <= threads <= kMaxThreads; once stopping is set no task is queued.
#include "common/runtime.h"

#include <pthread.h>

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

std::function<void()> guarded(std::function<void()> task) {
  return [task = std::move(task)] { run_logging_faults("タスクが異常終了しました", task); };
}

class ElasticPool {
 public:
  // `name`: the threads' name as the system shows them (15 bytes at most).
  ElasticPool(const char* name, std::size_t standing, Runtime::ThreadStart start, std::chrono::milliseconds idle_limit)
      : state_(std::make_shared<State>(name, standing, std::move(start), idle_limit)) {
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
    State(const char* thread_name, std::size_t standing_threads, Runtime::ThreadStart thread_start,
          std::chrono::milliseconds limit)
        : name(thread_name), standing(standing_threads), start(std::move(thread_start)), idle_limit(limit) {}
    const char* const name;
    const std::size_t standing;
    const Runtime::ThreadStart start;
    const std::chrono::milliseconds idle_limit;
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
    const bool standing = state->threads < state->standing;
    try {
      state->start([state, standing] { work(state, standing); });
    } catch (const std::system_error& e) {
      log_fmt("作業スレッドを起動できません: {}", e.what());
      return;
    }
    ++state->threads;
  }

  static void work(const std::shared_ptr<State>& state, bool standing) {
    current_pool = state.get();
    pthread_setname_np(pthread_self(), state->name);
    std::unique_lock lock(state->mutex);
    const auto has_work = [&] { return !state->queue.empty() || state->stopping; };
    while (true) {
      if (!has_work()) {
        ++state->idle;
        bool woken = true;
        if (standing)
          state->work.wait(lock, has_work);
        else
          woken = state->work.wait_for(lock, state->idle_limit, has_work);
        --state->idle;
        if (!woken) break;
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
  Impl(std::size_t command_threads, std::size_t blocking_threads, const ThreadStart& start,
       std::chrono::milliseconds idle_limit)
      : commands("commands", command_threads, start, idle_limit),
        blocking("blocking-jobs", blocking_threads, start, idle_limit) {}
  ElasticPool commands;
  ElasticPool blocking;
};

Runtime::Runtime(std::size_t command_threads, std::size_t blocking_threads, ThreadStart start,
                 std::chrono::milliseconds idle_limit) {
  if (!start) start = [](std::function<void()> body) { std::thread(std::move(body)).detach(); };
  impl_ = std::make_unique<Impl>(command_threads, blocking_threads, start, idle_limit);
}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(std::function<void()> task) { impl_->commands.post(guarded(std::move(task))); }

void Runtime::spawn_blocking(std::function<void()> task) { impl_->blocking.post(guarded(std::move(task))); }

void Runtime::shutdown() {
  impl_->commands.shutdown();
  impl_->blocking.shutdown();
}

}  // namespace parlowen
