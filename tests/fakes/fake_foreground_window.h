#pragma once
// A window system whose window in front is whatever the test sets.

#include <atomic>

#include "controller/desktop.h"

namespace parlowen::testing {

class FakeForegroundWindow final : public controller::ForegroundWindow {
 public:
  controller::WindowHandle foreground_window() override { return current.load(); }
  std::atomic<controller::WindowHandle> current{0};
};

}  // namespace parlowen::testing
