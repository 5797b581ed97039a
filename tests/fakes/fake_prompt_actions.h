#pragma once
// Records the prompt operations and answers the re-paste outcome the test
// chose; with `fault` set every operation throws it.

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/prompt_commands.h"

namespace parlowen::testing {

class FakePromptActions final : public commands::PromptActions {
 public:
  void register_prompt(controller::Controller&, std::uint64_t id) override { note("register " + std::to_string(id)); }
  void dismiss_prompt(controller::Controller&, std::uint64_t id) override { note("dismiss " + std::to_string(id)); }
  void hover_prompt(controller::Controller&, std::uint64_t id, bool inside) override {
    note("hover " + std::to_string(id) + (inside ? " in" : " out"));
  }
  commands::PasteOutcome repaste_latest_result(controller::Controller&) override {
    note("repaste");
    return outcome;
  }

  [[nodiscard]] std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  commands::PasteOutcome outcome = commands::PasteOutcome::Pasted;
  std::optional<std::string> fault;

 private:
  void note(std::string call) {
    if (fault) throw std::runtime_error(*fault);
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;  // guarded by mutex_
};

}  // namespace parlowen::testing
