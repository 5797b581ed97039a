// Taking the next correction prompt off the controller's queue.
#include "edit_watch/prompt_queue.h"

#include <gtest/gtest.h>

namespace parlowen::edit_watch {
namespace {

TEST(PromptQueue, ShowsTheFirstAcceptedPairUnderANewId) {
  PromptState state;
  state.prompt_queue = {{"東京", "東都"}, {"大阪", "大坂"}, {"京都", "京府"}};
  state.prompt_hovered = true;
  const auto reject_tokyo = [](const CorrectionPair& p) { return p.before != "東京"; };

  const auto first = pop_next_prompt(state, reject_tokyo);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, (ShownPrompt{1, {"大阪", "大坂"}}));
  EXPECT_EQ(state.shown_prompt, first);
  EXPECT_EQ(state.prompt_generation, 1u);
  EXPECT_FALSE(state.prompt_hovered);
  ASSERT_EQ(state.prompt_queue.size(), 1u);  // the rejected pair is gone

  EXPECT_EQ(pop_next_prompt(state, reject_tokyo), std::nullopt);  // one is shown
  state.shown_prompt.reset();
  EXPECT_EQ(pop_next_prompt(state, reject_tokyo), (ShownPrompt{2, {"京都", "京府"}}));
  state.shown_prompt.reset();
  EXPECT_EQ(pop_next_prompt(state, reject_tokyo), std::nullopt);  // the queue ran empty
  EXPECT_EQ(state.last_prompt_id, 2u);
}

}  // namespace
}  // namespace parlowen::edit_watch
