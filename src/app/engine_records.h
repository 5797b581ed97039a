#pragma once
// Shared records of the engine and the page that have no module of their own.
// Start-up registers them (Records, by type); the page commands, the tray and
// the controller look them up.
//
// Threads: any thread; each is one atomic.

#include <atomic>
#include <memory>

namespace parlowen::app {

// False while the speech models load after the engine start, then true for
// good. Exists only when the engine was started (the models were good).
struct EngineReady {
  std::atomic<bool> ready{false};
};

// The flag itself, kept alive by the record; what the controller holds.
[[nodiscard]] inline std::shared_ptr<std::atomic<bool>> ready_flag(const std::shared_ptr<EngineReady>& record) {
  return {record, &record->ready};
}

// True while a microphone test runs.
struct MicTestState {
  std::atomic<bool> running{false};
};

}  // namespace parlowen::app
