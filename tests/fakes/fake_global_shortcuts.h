#pragma once
// A global-shortcut service in memory: records every call, holds what was
// registered, and refuses the shortcuts listed in `held_by_other`.
// on_unregister runs inside unregister_shortcut, so a test can change the
// world at exactly that point (for example, start a recording).

#include <algorithm>
#include <functional>
#include <mutex>
#include <vector>

#include "hotkey/global_shortcuts.h"

namespace parlowen::testing {

class FakeGlobalShortcuts final : public hotkey::GlobalShortcuts {
 public:
  enum class Op { Register, Unregister };
  struct Call {
    Op op;
    hotkey::Shortcut shortcut;
    bool operator==(const Call&) const = default;
  };

  std::expected<void, hotkey::ShortcutError> register_shortcut(const hotkey::Shortcut& s) override {
    std::lock_guard lock(mutex_);
    calls_.push_back({Op::Register, s});
    if (std::ranges::find(held_by_other, s) != held_by_other.end())
      return std::unexpected(hotkey::ShortcutError::HeldByOther);
    if (std::ranges::find(registered_, s) == registered_.end()) registered_.push_back(s);
    return {};
  }

  std::expected<void, hotkey::ShortcutError> unregister_shortcut(const hotkey::Shortcut& s) override {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      calls_.push_back({Op::Unregister, s});
      hook = on_unregister;
    }
    if (hook) hook();
    std::lock_guard lock(mutex_);
    const auto it = std::ranges::find(registered_, s);
    if (it == registered_.end()) return std::unexpected(hotkey::ShortcutError::NotRegistered);
    registered_.erase(it);
    return {};
  }

  [[nodiscard]] std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  [[nodiscard]] std::vector<hotkey::Shortcut> registered() const {
    std::lock_guard lock(mutex_);
    return registered_;
  }
  void clear_calls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

  // Set these before the code under test runs.
  std::vector<hotkey::Shortcut> held_by_other;
  std::function<void()> on_unregister;

 private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;                 // guarded by mutex_
  std::vector<hotkey::Shortcut> registered_;  // guarded by mutex_
};

}  // namespace parlowen::testing
