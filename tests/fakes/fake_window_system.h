#pragma once
// A desktop in memory: the test sets which windows exist, which is in front,
// which are minimised and whether modifier keys are held. activate_window
// records the request and, when `activation_works`, restores the window and
// brings it to the front at once.

#include <algorithm>
#include <mutex>
#include <vector>

#include "common/window_system.h"

namespace parlowen::testing {

class FakeWindowSystem final : public WindowSystem {
 public:
  WindowHandle foreground_window() override {
    std::lock_guard lock(mutex_);
    return foreground;
  }
  bool window_exists(WindowHandle w) override {
    std::lock_guard lock(mutex_);
    return w != kNoWindow && std::ranges::find(windows, w) != windows.end();
  }
  void activate_window(WindowHandle w) override {
    std::lock_guard lock(mutex_);
    activations.push_back(w);
    if (!activation_works || std::ranges::find(windows, w) == windows.end()) return;
    std::erase(minimized, w);
    foreground = w;
  }
  bool is_minimized(WindowHandle w) override {
    std::lock_guard lock(mutex_);
    return std::ranges::find(minimized, w) != minimized.end();
  }
  bool modifier_keys_held() override {
    std::lock_guard lock(mutex_);
    return modifiers_held;
  }

  // The desktop's state; set by the test (take lock() when threads run).
  [[nodiscard]] std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }
  std::vector<WindowHandle> windows;
  std::vector<WindowHandle> minimized;
  WindowHandle foreground = kNoWindow;
  bool modifiers_held = false;
  bool activation_works = true;
  std::vector<WindowHandle> activations;  // every activate_window request, in order

 private:
  std::mutex mutex_;
};

}  // namespace parlowen::testing
