#pragma once
// Counts what the updater asks of the language-model runtime.

#include <atomic>

#include "update/update_app.h"

namespace parlowen::testing {

class FakeLlmRuntimeControl final : public update::LlmRuntimeControl {
 public:
  void stop_server() override { ++stops; }
  void reconcile() override { ++reconciles; }
  std::atomic<int> stops{0};
  std::atomic<int> reconciles{0};
};

}  // namespace parlowen::testing
