#pragma once
// A hotkey state whose pause flag the test sets.

#include <atomic>

#include "controller/hotkey_access.h"

namespace parlowen::testing {

class FakeHotkeyAccess final : public controller::HotkeyAccess {
 public:
  bool paused() const override { return paused_flag.load(); }
  std::atomic<bool> paused_flag{false};
};

}  // namespace parlowen::testing
