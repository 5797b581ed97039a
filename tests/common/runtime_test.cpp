// The elastic pools: a task that waits for a later task of its own pool gets
// it run on a new thread; a thread start the system refuses leaves the queued
// task to the threads the pool has, and shutdown still returns.
#include "common/runtime.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "support/test_dir.h"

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

}  // namespace
}  // namespace parlowen
