#pragma once
// Records what the message entry asks of the effect runner. A hook may act
// like the real runner for a test (start a worker, throw an internal fault).
//
// Locks: mutex_ guards the records; hooks run without it.

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "controller/controller.h"
#include "controller/effect_runner.h"

namespace parlowen::testing {

class FakeEffectRunner final : public controller::EffectRunner {
 public:
  using ActionHook = std::function<void(controller::Controller&, const controller::ControllerAction&)>;

  void execute_actions(controller::Controller& c, std::span<const controller::ControllerAction> actions) override {
    {
      std::lock_guard lock(mutex_);
      ++executions_;
      actions_.insert(actions_.end(), actions.begin(), actions.end());
    }
    if (on_action)
      for (const auto& a : actions) on_action(c, a);
  }
  void sync_escape_shortcut(controller::Controller&) override {
    std::lock_guard lock(mutex_);
    ++escape_syncs_;
  }
  void sync_pill(controller::Controller&) override {
    std::lock_guard lock(mutex_);
    ++pill_syncs_;
  }
  bool show_notice(controller::Controller&, controller::NoticeReason reason) override {
    std::lock_guard lock(mutex_);
    notices_.push_back(reason);
    return true;
  }
  void flush_prompts(controller::Controller&) override {
    std::lock_guard lock(mutex_);
    ++flushes_;
  }

  // Called for each action after it is recorded, outside the fake's lock.
  ActionHook on_action;

  [[nodiscard]] std::vector<controller::ControllerAction> actions() const {
    std::lock_guard lock(mutex_);
    return actions_;
  }
  [[nodiscard]] std::vector<controller::NoticeReason> notices() const {
    std::lock_guard lock(mutex_);
    return notices_;
  }
  [[nodiscard]] int executions() const {
    std::lock_guard lock(mutex_);
    return executions_;
  }
  [[nodiscard]] int escape_syncs() const {
    std::lock_guard lock(mutex_);
    return escape_syncs_;
  }
  [[nodiscard]] int pill_syncs() const {
    std::lock_guard lock(mutex_);
    return pill_syncs_;
  }
  [[nodiscard]] int flushes() const {
    std::lock_guard lock(mutex_);
    return flushes_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    actions_.clear();
    notices_.clear();
    executions_ = escape_syncs_ = pill_syncs_ = flushes_ = 0;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<controller::ControllerAction> actions_;
  std::vector<controller::NoticeReason> notices_;
  int executions_ = 0;
  int escape_syncs_ = 0;
  int pill_syncs_ = 0;
  int flushes_ = 0;
};

}  // namespace parlowen::testing
