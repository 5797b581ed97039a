#pragma once
// A settings store held in memory; the test edits `settings` directly.

#include <mutex>

#include "home/store_access.h"

namespace parlowen::testing {

class FakeSettingsAccess final : public home::SettingsAccess {
 public:
  home::SettingsView settings_snapshot() const override {
    std::lock_guard lock(mutex_);
    return settings_;
  }
  bool persists() const override { return persist; }

  void set(const home::SettingsView& settings) {
    std::lock_guard lock(mutex_);
    settings_ = settings;
  }
  void set_hotkey_mode(home::HotkeyMode mode) {
    std::lock_guard lock(mutex_);
    settings_.hotkey_mode = mode;
  }

  bool persist = true;

 private:
  mutable std::mutex mutex_;
  home::SettingsView settings_;
};

}  // namespace parlowen::testing
