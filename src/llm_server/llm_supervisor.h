#pragma once
// Keeps llama-server running while it is wanted: a supervisor thread launches
// it, polls it, restarts it after an exit or a failed start, and gives up for
// the rest of its life after too many failures in a window.
//
// States: 0 stopped, 1 starting (a launch or the pause before the next one),
// 2 running (key and socket published), 3 gave up (the thread has ended).
// Within any 600 s the server is started at most 4 times: the fourth exit or
// failed start inside the window gives up, until the next start_llm_supervisor.
//
// A planned exit of the program (common/exit_hooks.h) stops the supervisor:
// the server's process group is killed and waited for, and its socket folder
// removed, before the process ends. From then on nothing starts again and the
// state callback is no longer called (no window is left to tell).
//
// Threads
//   callers     start_llm_supervisor, stop_llm_server: any thread, serialised
//               by lifecycle_mutex_; stop blocks until the supervisor ended.
//               state(), current_server_info(): any thread, never block long.
//   supervisor  one thread at a time, in slot_; it alone launches, polls and
//               kills the server (it is the server's lifeline, see
//               child_process.h). It never takes lifecycle_mutex_ or
//               slot_mutex_, so stop can join it while holding them.
// Locks
//   lifecycle_mutex_, then slot_mutex_. state_mutex_ is taken alone and
//   briefly; the state callback runs with no lock of this class held (but
//   possibly while a caller of start/stop holds its own locks).
// Invariants
//   info_ is present only while state_ is Running.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "common/clock.h"
#include "common/exit_hooks.h"
#include "llm_server/server_process.h"

namespace parlowen::llm_server {

enum class LlmServerState : std::uint8_t { Stopped = 0, Starting = 1, Running = 2, GaveUp = 3 };

using StateCallback = std::function<void(LlmServerState)>;

struct SupervisorTiming {
  std::chrono::milliseconds poll_interval{200};
  std::chrono::milliseconds restart_delay{500};
  std::chrono::seconds restart_window{600};
  std::size_t restart_limit = 3;
};

class LlmServerControl {
 public:
  // No thread is started here; the state is Stopped. Registers the exit hook.
  LlmServerControl(Launcher launcher, StateCallback on_state, std::shared_ptr<Clock> clock,
                   SupervisorTiming timing = {});
  // Unregisters the exit hook and runs stop_llm_server.
  ~LlmServerControl();
  LlmServerControl(const LlmServerControl&) = delete;
  LlmServerControl& operator=(const LlmServerControl&) = delete;

  // Starts a supervisor unless one is still running or the program is
  // ending (then nothing changes).
  // A supervisor that gave up (also one that has just done so and is about to
  // end) is joined and replaced by a fresh one with an empty restart history.
  // Answers whether a new supervisor thread runs now: without one nothing
  // launches the server until the next call.
  bool start_llm_supervisor();
  // Sets the stop flag, joins the supervisor (which kills its server first)
  // and sets the state to Stopped.
  void stop_llm_server();

  [[nodiscard]] LlmServerState state() const;
  // The key and socket while the state is Running, else nullopt.
  [[nodiscard]] std::optional<ServerInfo> current_server_info() const;

 private:
  void supervise();
  void set_server_state(LlmServerState state, std::optional<ServerInfo> info);

  const Launcher launcher_;
  const StateCallback on_state_;
  const std::shared_ptr<Clock> clock_;
  const SupervisorTiming timing_;

  mutable std::mutex state_mutex_;
  LlmServerState state_ = LlmServerState::Stopped;  // guarded by state_mutex_
  std::optional<ServerInfo> info_;                  // guarded by state_mutex_
  std::atomic<bool> stop_{false};
  std::atomic<bool> exiting_{false};  // set by the exit hook, never cleared
  ExitHookId exit_hook_ = 0;

  std::mutex lifecycle_mutex_;
  std::mutex slot_mutex_;
  std::thread slot_;                          // guarded by slot_mutex_
  std::shared_ptr<std::atomic<bool>> slot_done_;  // guarded by slot_mutex_; set as the thread's last act
};

}  // namespace parlowen::llm_server
