#pragma once
// Test doubles for the llama-server supervisor: a ServerProcess whose
// lifetime the test controls, and a scripted Launcher.
//
// Threads: the supervisor thread calls the launcher and the process; the test
// thread reads the counters. Everything shared is atomic or under mutex_.

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "common/clock.h"
#include "llm_server/server_process.h"

namespace parlowen::testing {

// Runs until killed, or until `running` (when given) says it exited.
class FakeServerProcess final : public llm_server::ServerProcess {
 public:
  explicit FakeServerProcess(std::function<bool()> running = {}, std::shared_ptr<std::atomic<int>> kills = {})
      : running_(std::move(running)), kills_(std::move(kills)) {}
  ~FakeServerProcess() override { kill_llm_server(); }
  bool llm_server_running() override { return !killed_ && (!running_ || running_()); }
  void kill_llm_server() override {
    if (!killed_ && kills_) ++*kills_;
    killed_ = true;
  }

 private:
  std::function<bool()> running_;
  std::shared_ptr<std::atomic<int>> kills_;
  bool killed_ = false;
};

// A launcher whose answers the test queues; with nothing queued it waits for
// the stop flag and answers Stopped.
class FakeLauncher {
 public:
  using Answer = std::function<std::expected<llm_server::RunningServer, llm_server::LaunchError>()>;

  void push(Answer a) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(a));
  }
  static Answer fail(std::string message) {
    return [message] {
      return std::unexpected(llm_server::LaunchError{llm_server::LaunchError::Kind::Failed, message});
    };
  }
  static Answer run(std::function<bool()> running = {}, std::shared_ptr<std::atomic<int>> kills = {}) {
    return [running, kills]() -> std::expected<llm_server::RunningServer, llm_server::LaunchError> {
      return llm_server::RunningServer{"k", "/run/llama.sock", {}, std::make_unique<FakeServerProcess>(running, kills)};
    };
  }

  llm_server::Launcher launcher() {
    return [this](const std::atomic<bool>& stop) -> std::expected<llm_server::RunningServer, llm_server::LaunchError> {
      ++calls;
      Answer next;
      {
        std::lock_guard lock(mutex_);
        if (!answers_.empty()) {
          next = std::move(answers_.front());
          answers_.pop_front();
        }
      }
      if (next) return next();
      stop.wait(false);
      return std::unexpected(llm_server::LaunchError{llm_server::LaunchError::Kind::Stopped, {}});
    };
  }

  std::atomic<int> calls{0};

 private:
  std::mutex mutex_;
  std::deque<Answer> answers_;  // guarded by mutex_
};

}  // namespace parlowen::testing
