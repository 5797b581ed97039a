#pragma once
// The controller's queue of correction prompts and the prompt on display,
// and the step that takes the next prompt to show off the queue.
//
// Threads: the controller keeps a PromptState under its state lock; every
// function here expects that lock held by the caller.

#include <cstdint>
#include <deque>
#include <optional>

#include "edit_watch/edit_watch.h"

namespace parlowen::edit_watch {

struct ShownPrompt {
  std::uint64_t prompt_id = 0;
  CorrectionPair pair;

  friend bool operator==(const ShownPrompt&, const ShownPrompt&) = default;
};

struct PromptState {
  std::deque<CorrectionPair> prompt_queue;  // waiting to be offered, oldest first
  std::optional<ShownPrompt> shown_prompt;  // the prompt on offer; at most one
  std::uint64_t last_prompt_id = 0;         // the first prompt gets 1
  std::uint64_t prompt_generation = 0;      // a prompt timer acts only while it still matches
  bool prompt_hovered = false;              // the pointer is over the shown prompt
};

// When no prompt is shown, takes pairs off the front of the queue until
// `filter` accepts one (the rejected ones are dropped), shows it under a new
// prompt id and answers it. Nothing when a prompt is already shown or the
// queue runs empty.
[[nodiscard]] std::optional<ShownPrompt> pop_next_prompt(PromptState& state, const PairFilter& filter);

}  // namespace parlowen::edit_watch
