#pragma once
// A settings store held in memory; the test edits `settings` directly.

#include <mutex>
#include <utility>

#include "home/store_access.h"

namespace parlowen::testing {

class FakeSettingsAccess final : public home::SettingsAccess {
 public:
  settings::Settings settings_snapshot() const override {
    std::lock_guard lock(mutex_);
    return settings_;
  }
  bool persists() const override { return persist; }
  void mark_first_run_guide_shown() override {
    std::lock_guard lock(mutex_);
    settings_.first_run_guide_shown = true;
    ++first_run_marks_;
  }
  [[nodiscard]] int first_run_marks() const {
    std::lock_guard lock(mutex_);
    return first_run_marks_;
  }

  void set(const settings::Settings& settings) {
    std::lock_guard lock(mutex_);
    settings_ = settings;
  }
  void set_hotkey_mode(home::HotkeyMode mode) {
    std::lock_guard lock(mutex_);
    settings_.hotkey_mode = mode;
  }
  // Changes the current settings in place.
  template <typename F>
  void edit(F&& change) {
    std::lock_guard lock(mutex_);
    std::forward<F>(change)(settings_);
  }

  bool persist = true;

 private:
  mutable std::mutex mutex_;
  settings::Settings settings_;  // guarded by mutex_
  int first_run_marks_ = 0;      // guarded by mutex_
};

}  // namespace parlowen::testing
