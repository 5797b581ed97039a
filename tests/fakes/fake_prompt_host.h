#pragma once
// A prompt host that only counts what the pill, the runner and the paste job ask of it.
// With `prompt_shown` set, the first requeue takes the prompt back.

#include <atomic>

#include "controller/prompt_host.h"

namespace parlowen::testing {

class FakePromptHost final : public controller::PromptHost {
 public:
  void flush_prompts(controller::Controller&) override { ++flushes; }
  void show_next_prompt(controller::Controller&) override { ++next_prompts; }
  void requeue_shown_prompt(controller::Controller&) override {
    if (prompt_shown.exchange(false)) ++requeued;
  }
  void start_edit_watch(controller::Controller&, std::optional<controller::WatchRequest> request, bool) override {
    if (request) ++watch_starts;
  }

  std::atomic<bool> prompt_shown{false};
  std::atomic<int> flushes{0};
  std::atomic<int> next_prompts{0};
  std::atomic<int> requeued{0};
  std::atomic<int> watch_starts{0};
};

}  // namespace parlowen::testing
