#pragma once
// Counts tray refreshes.

#include <atomic>

#include "controller/desktop.h"

namespace parlowen::testing {

class FakeTrayRefresher final : public controller::TrayRefresher {
 public:
  void refresh_tray(bool) override { ++refreshes; }
  std::atomic<int> refreshes{0};
};

}  // namespace parlowen::testing
