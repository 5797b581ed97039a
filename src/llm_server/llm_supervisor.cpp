// The llama-server supervisor; see llm_supervisor.h.
#include "llm_server/llm_supervisor.h"

#include <deque>
#include <system_error>

#include "common/log.h"

namespace parlowen::llm_server {

LlmServerControl::LlmServerControl(Launcher launcher, StateCallback on_state, std::shared_ptr<Clock> clock,
                                   SupervisorTiming timing)
    : launcher_(std::move(launcher)), on_state_(std::move(on_state)), clock_(std::move(clock)), timing_(timing) {
  exit_hook_ = add_exit_hook([this] {
    exiting_.store(true);
    stop_llm_server();
  });
}

LlmServerControl::~LlmServerControl() {
  remove_exit_hook(exit_hook_);
  stop_llm_server();
}

void LlmServerControl::set_server_state(LlmServerState state, std::optional<ServerInfo> info) {
  LlmServerState old;
  {
    std::lock_guard lock(state_mutex_);
    old = state_;
    state_ = state;
    info_ = std::move(info);
  }
  if (state != old && on_state_ && !exiting_.load()) on_state_(state);
}

LlmServerState LlmServerControl::state() const {
  std::lock_guard lock(state_mutex_);
  return state_;
}

std::optional<ServerInfo> LlmServerControl::current_server_info() const {
  std::lock_guard lock(state_mutex_);
  if (state_ != LlmServerState::Running) return std::nullopt;
  return info_;
}

bool LlmServerControl::start_llm_supervisor() {
  std::lock_guard lifecycle(lifecycle_mutex_);
  if (exiting_.load()) return false;
  std::lock_guard slot(slot_mutex_);
  if (slot_.joinable()) {
    // A supervisor that gave up is ending; only it sets that state. Join it
    // rather than take it for a running one.
    if (!slot_done_->load() && state() != LlmServerState::GaveUp) return false;
    slot_.join();
  }
  stop_.store(false);
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    slot_ = std::thread([this, done] {
      try {
        supervise();
      } catch (...) {
        // A fault ends this supervisor; its server was killed on the way out.
        set_server_state(LlmServerState::Stopped, std::nullopt);
      }
      done->store(true);
    });
    slot_done_ = std::move(done);
    return true;
  } catch (const std::system_error& e) {
    log_fmt("llama-server を起動できませんでした: {}", e.what());
    set_server_state(LlmServerState::GaveUp, std::nullopt);
    return false;
  }
}

void LlmServerControl::stop_llm_server() {
  std::lock_guard lifecycle(lifecycle_mutex_);
  stop_.store(true);
  stop_.notify_all();  // a launcher may be waiting on the flag
  std::thread thread;
  {
    std::lock_guard slot(slot_mutex_);
    thread = std::move(slot_);
  }
  if (thread.joinable()) thread.join();
  set_server_state(LlmServerState::Stopped, std::nullopt);
}

void LlmServerControl::supervise() {
  std::deque<SteadyTime> restarts;
  set_server_state(LlmServerState::Starting, std::nullopt);
  for (;;) {
    if (stop_.load()) {
      set_server_state(LlmServerState::Stopped, std::nullopt);
      return;
    }
    auto launched = launcher_(stop_);
    if (!launched) {
      if (launched.error().kind == LaunchError::Kind::Stopped) {
        set_server_state(LlmServerState::Stopped, std::nullopt);
        return;
      }
      log_fmt("llama-server を起動できませんでした: {}", launched.error().message);
    } else {
      RunningServer server = std::move(*launched);
      set_server_state(LlmServerState::Running, ServerInfo{server.key, server.socket, server.pid});
      while (!stop_.load() && server.process->llm_server_running()) clock_->sleep_for(timing_.poll_interval);
      server.process->kill_llm_server();
      if (stop_.load()) {
        server.process.reset();
        set_server_state(LlmServerState::Stopped, std::nullopt);
        return;
      }
      log_line("llama-server が終了しました");
      set_server_state(LlmServerState::Starting, std::nullopt);
      server.process.reset();
    }
    const SteadyTime now = clock_->now();
    while (!restarts.empty() && now - restarts.front() >= timing_.restart_window) restarts.pop_front();
    if (restarts.size() >= timing_.restart_limit) {
      log_fmt("llama-server の再起動が上限（{} 回）を超えたので、LLM 整形を一時的に無効にします", timing_.restart_limit);
      set_server_state(LlmServerState::GaveUp, std::nullopt);
      return;
    }
    restarts.push_back(now);
    clock_->sleep_for(timing_.restart_delay);
  }
}

}  // namespace parlowen::llm_server
