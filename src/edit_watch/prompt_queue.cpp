// The prompt queue; see prompt_queue.h.
#include "edit_watch/prompt_queue.h"

#include <utility>

namespace parlowen::edit_watch {

std::optional<ShownPrompt> pop_next_prompt(PromptState& state, const PairFilter& filter) {
  if (state.shown_prompt) return std::nullopt;
  while (!state.prompt_queue.empty()) {
    CorrectionPair pair = std::move(state.prompt_queue.front());
    state.prompt_queue.pop_front();
    if (!filter(pair)) continue;
    ++state.last_prompt_id;
    ++state.prompt_generation;
    state.shown_prompt = ShownPrompt{state.last_prompt_id, pair};
    state.prompt_hovered = false;
    return ShownPrompt{state.last_prompt_id, std::move(pair)};
  }
  return std::nullopt;
}

}  // namespace parlowen::edit_watch
