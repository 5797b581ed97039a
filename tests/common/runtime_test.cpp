// The elastic pools: a task that waits for a later task of its own pool gets
// it run on a new thread; a thread start the system refuses leaves the queued
// task to the threads the pool has, and shutdown still returns; the standing
// threads sleep without work while the threads beyond them leave.
#include "common/runtime.h"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_dir.h"
#include "support/thread_status.h"

namespace parlowen {
namespace {

using namespace std::chrono_literals;

TEST(ElasticPools, GrowWhenEveryThreadWaitsForQueuedWork) {
  Runtime rt(1, 1);
  using Spawn = void (Runtime::*)(std::function<void()>);
  for (const Spawn spawn : {&Runtime::spawn, &Runtime::spawn_blocking}) {
    // Three tasks, each waiting for the next: only a third thread lets the first end.
    auto second_ran = std::make_shared<std::promise<void>>();
    auto third_ran = std::make_shared<std::promise<void>>();
    auto first_done = std::make_shared<std::promise<void>>();
    std::future<void> done = first_done->get_future();
    (rt.*spawn)([second = second_ran->get_future().share(), first_done] {
      (void)second.wait_for(30s);
      first_done->set_value();
    });
    (rt.*spawn)([third = third_ran->get_future().share(), second_ran] {
      (void)third.wait_for(30s);
      second_ran->set_value();
    });
    (rt.*spawn)([third_ran] { third_ran->set_value(); });
    EXPECT_EQ(done.wait_for(20s), std::future_status::ready);
  }
}

TEST(ElasticPools, ARefusedThreadStartLeavesTheTaskToTheThreadsThePoolHas) {
  testing::LogCapture log;
  std::atomic<int> starts = 0;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> first_running;
  std::promise<void> second_ran;
  // The two standing threads start; every further start is refused.
  Runtime rt(1, 1, [&](std::function<void()> body) {
    if (++starts > 2) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    std::thread(std::move(body)).detach();
  });
  rt.spawn([&] {
    first_running.set_value();
    (void)released.wait_for(30s);
  });
  ASSERT_EQ(first_running.get_future().wait_for(20s), std::future_status::ready);
  rt.spawn([&] { second_ran.set_value(); });  // the only thread is busy; no new one starts
  std::future<void> second = second_ran.get_future();
  EXPECT_EQ(second.wait_for(300ms), std::future_status::timeout);
  EXPECT_GE(starts.load(), 3);

  release.set_value();
  EXPECT_EQ(second.wait_for(20s), std::future_status::ready);
  rt.shutdown();  // returns: the refused thread is not waited for
  EXPECT_TRUE(log.contains("作業スレッドを起動できません"));
}

// The pool's threads as the system sees them: each started through the
// runtime's thread-start seam, with its thread id and whether it has ended.
class WatchedThreads {
 public:
  // A pool's shutdown returns once its workers are done, but each wrapper
  // still notes its end after that: wait for every note before the members
  // it writes go away.
  ~WatchedThreads() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return std::ranges::all_of(ended_, [](bool e) { return e; }); });
  }

  Runtime::ThreadStart start() {
    return [this](std::function<void()> body) {
      std::thread([this, body = std::move(body)] {
        const std::size_t index = begin(gettid());
        body();
        end(index);
      }).detach();
    };
  }

  // Waits until `count` threads run and each sleeps; false after 20 s.
  bool wait_until_asleep(std::size_t count) {
    for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(5ms)) {
      const std::vector<pid_t> ids = running();
      bool asleep = ids.size() == count;
      for (const pid_t id : ids) asleep = asleep && testing::thread_state(task(id)) == 'S';
      if (asleep) return true;
    }
    return false;
  }

  // The context switches of every running thread so far: each wake of a
  // sleeping thread adds one.
  long switches() {
    long sum = 0;
    for (const pid_t id : running()) sum += testing::context_switches(task(id));
    return sum;
  }

  std::vector<pid_t> running() {
    std::lock_guard lock(mutex_);
    std::vector<pid_t> ids;
    for (std::size_t i = 0; i < ids_.size(); ++i)
      if (!ended_[i]) ids.push_back(ids_[i]);
    return ids;
  }

  // Waits until `count` threads have ended; false after 20 s.
  bool wait_until_ended(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s,
                             [&] { return static_cast<std::size_t>(std::ranges::count(ended_, true)) >= count; });
  }

 private:
  std::size_t begin(pid_t id) {
    std::lock_guard lock(mutex_);
    ids_.push_back(id);
    ended_.push_back(false);
    return ids_.size() - 1;
  }
  void end(std::size_t index) {
    std::lock_guard lock(mutex_);
    ended_[index] = true;
    changed_.notify_all();
  }
  static std::filesystem::path task(pid_t id) { return "/proc/self/task/" + std::to_string(id); }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<pid_t> ids_;    // guarded by mutex_
  std::vector<bool> ended_;   // guarded by mutex_
};

TEST(ElasticPools, StandingThreadsSleepUntilWorkComesAndTheOthersLeave) {
  WatchedThreads threads;
  // An idle limit of 20 ms: a standing thread that still woke at its idle
  // limit would wake some 25 times while the test watches.
  Runtime rt(1, 1, threads.start(), 20ms);
  ASSERT_TRUE(threads.wait_until_asleep(2));
  const long before = threads.switches();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(threads.switches(), before) << "a standing thread woke without work";

  // A task that waits for the next one gets a third thread, which leaves
  // once both are done and it has been idle for the limit.
  std::promise<void> second_ran;
  std::promise<void> first_ran;
  std::future<void> first_done = first_ran.get_future();
  rt.spawn([second = second_ran.get_future().share(), &first_ran] {
    (void)second.wait_for(30s);
    first_ran.set_value();
  });
  rt.spawn([&] { second_ran.set_value(); });
  EXPECT_EQ(first_done.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(threads.wait_until_ended(1)) << "the thread beyond the standing ones stayed";
  ASSERT_TRUE(threads.wait_until_asleep(2));
  const long after = threads.switches();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(threads.switches(), after) << "a standing thread woke without work";

  std::promise<void> ran;
  rt.spawn_blocking([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(20s), std::future_status::ready);
}

}  // namespace
}  // namespace parlowen
