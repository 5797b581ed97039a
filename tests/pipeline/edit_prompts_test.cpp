// The controller's correction prompts and its side of the edit watch.
#include <gtest/gtest.h>

#include "pipeline/dictation_world.h"
#include "support/controller_access.h"
#include "support/test_dir.h"

namespace parlowen::pipeline {
namespace {

using dictionary::CorrectionPair;
using edit_watch::WatchEndReason;
using Pairs = std::vector<CorrectionPair>;

const CorrectionPair kA{"かれー", "カレー"};
const CorrectionPair kB{"らいす", "ライス"};
const CorrectionPair kC{"すーぷ", "スープ"};

class EditPromptsTest : public ::testing::Test, protected DictationWorld {
 protected:
  // Starts a watch of a pasted text in window 77, as a successful paste does.
  std::uint64_t start_watch(bool pill_prompts = true) {
    {
      const auto dispatch = c().lock_dispatch();
      prompts_->start_edit_watch(c(), WatchRequest{"カレーライス", 77}, pill_prompts);
    }
    watch_bodies_ = spawned();
    return prompts_->running_watch().value_or(0);
  }
  void found(std::uint64_t watch, const CorrectionPair& pair) { prompts_->pair_found(c(), watch, pair); }

  std::optional<std::uint64_t> shown_id() {
    auto s = prompts_->prompt_state();
    if (!s.shown_prompt) return std::nullopt;
    return s.shown_prompt->prompt_id;
  }
  Pairs queue() {
    auto q = prompts_->prompt_state().prompt_queue;
    return {q.begin(), q.end()};
  }
  nlohmann::ordered_json last_pill() { return pill_states().back(); }

  std::vector<std::function<void()>> watch_bodies_;
};

TEST_F(EditPromptsTest, PairsAreOfferedOneAtATimeAndDismissingShowsTheNext) {
  const std::uint64_t watch = start_watch();
  ASSERT_NE(watch, 0u);
  found(watch, kA);
  found(watch, kB);

  EXPECT_EQ(shown_id(), 1u);
  EXPECT_EQ(last_pill(), (nlohmann::ordered_json{{"kind", "prompt"}, {"promptId", 1}, {"before", "かれー"},
                                                  {"after", "カレー"}}));
  EXPECT_EQ(queue(), Pairs{kB});

  prompts_->dismiss_prompt(c(), 1);
  ASSERT_EQ(stores_->settled().size(), 1u);
  EXPECT_EQ(stores_->settled()[0].pair, kA);
  EXPECT_EQ(stores_->settled()[0].end, history::PromptEnd::Dismissed);
  EXPECT_EQ(shown_id(), 2u);
  EXPECT_EQ(last_pill()["before"], "らいす");

  // A late answer for the old prompt changes nothing.
  prompts_->register_prompt(c(), 1);
  prompts_->dismiss_prompt(c(), 1);
  EXPECT_TRUE(stores_->registered().empty());
  EXPECT_EQ(stores_->settled().size(), 1u);
  EXPECT_EQ(shown_id(), 2u);
}

TEST_F(EditPromptsTest, AnUnansweredPromptBecomesMissedAfterTenSecondsUnlessHovered) {
  const std::uint64_t watch = start_watch();
  found(watch, kA);
  found(watch, kB);
  const std::size_t updates = home_updates();

  clock_->advance(Millis{9'999});
  EXPECT_EQ(shown_id(), 1u);
  clock_->advance(Millis{1});
  EXPECT_EQ(stores_->missed(), Pairs{kA});
  EXPECT_EQ(home_updates(), updates + 1);
  EXPECT_EQ(shown_id(), 2u);

  // Pointer enters at 9 s and leaves at 20 s: the prompt stays until 30 s.
  clock_->advance(Millis{9'000});
  prompts_->hover_prompt(c(), 2, true);
  clock_->advance(Millis{11'000});
  EXPECT_EQ(shown_id(), 2u);
  prompts_->hover_prompt(c(), 2, false);
  clock_->advance(Millis{9'999});
  EXPECT_EQ(shown_id(), 2u);
  clock_->advance(Millis{1});
  EXPECT_EQ(stores_->missed(), (Pairs{kA, kB}));
  EXPECT_FALSE(shown_id());
  EXPECT_FALSE(pill_->visible());
}

TEST_F(EditPromptsTest, RegisteringShowsTheAnswerForThreeSecondsThenTheNextPrompt) {
  struct Case {
    const char* name;
    history::PairRegistration::Kind kind;
    std::optional<std::string> failure;
    const char* pill_kind;
  };
  const Case cases[] = {
      {"new entry", history::PairRegistration::Kind::NewEntry, std::nullopt, "registered"},
      {"disabled entry", history::PairRegistration::Kind::DisabledEntry, std::nullopt, "registered-disabled"},
      {"failure", history::PairRegistration::Kind::NewEntry, "辞書を操作できません: 満杯", "notice"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    DictationWorld w;
    LogCapture log;
    w.stores_->register_kind = k.kind;
    w.stores_->register_failure = k.failure;
    {
      const auto dispatch = w.c().lock_dispatch();
      w.prompts_->start_edit_watch(w.c(), WatchRequest{"文", 77}, true);
    }
    const std::uint64_t watch = *w.prompts_->running_watch();
    w.prompts_->pair_found(w.c(), watch, kA);
    w.prompts_->pair_found(w.c(), watch, kB);

    w.prompts_->register_prompt(w.c(), 1);

    EXPECT_EQ(w.stores_->registered(), Pairs{kA});
    const auto answer = w.pill_states().back();
    EXPECT_EQ(answer["kind"], k.pill_kind);
    if (k.failure) {
      EXPECT_EQ(answer["reason"], "register-failed");
      EXPECT_TRUE(log.contains("登録案内の組を辞書に登録できません: 辞書を操作できません: 満杯"));
      EXPECT_EQ(w.stores_->missed(), Pairs{kA});
    } else {
      EXPECT_EQ(answer["before"], "かれー");
      EXPECT_EQ(answer["after"], "カレー");
      EXPECT_TRUE(w.stores_->missed().empty());
    }
    EXPECT_FALSE(w.prompts_->prompt_state().shown_prompt);

    w.clock_->advance(Millis{3'000});
    const auto next = w.prompts_->prompt_state().shown_prompt;
    ASSERT_TRUE(next);
    EXPECT_EQ(next->prompt_id, 2u);
    EXPECT_EQ(next->pair, kB);
  }
}

TEST_F(EditPromptsTest, ANewRecordingStoresEveryPromptAsMissedShownOneFirst) {
  const std::uint64_t watch = start_watch();
  found(watch, kA);
  found(watch, kB);
  found(watch, kC);

  handle_controller_message(c(), ControllerMessage{MessageKind::Toggle, 0, false});

  EXPECT_EQ(stores_->missed(), (Pairs{kA, kB, kC}));
  EXPECT_FALSE(shown_id());
  EXPECT_TRUE(queue().empty());
  EXPECT_FALSE(prompts_->running_watch());
  EXPECT_EQ(last_pill()["kind"], "recording");
  // The old watch's late reports change nothing.
  found(watch, kA);
  EXPECT_TRUE(queue().empty());
}

TEST_F(EditPromptsTest, HowAWatchEndsDecidesWhatBecomesOfItsPrompts) {
  struct Case {
    WatchEndReason reason;
    bool kept;
    Pairs missed;
    const char* log_line;
  };
  const Case cases[] = {
      {WatchEndReason::TimeLimit, true, {}, "貼った欄を読むのを終えました（TimeLimit。案内は残します）"},
      {WatchEndReason::Disabled, false, {}, "貼った欄を読むのを終えました（Disabled）"},
      {WatchEndReason::Cancelled, false, {kA, kB}, "貼った欄を読むのを終えました（Cancelled）"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(edit_watch::reason_name(k.reason));
    DictationWorld w;
    LogCapture log;
    {
      const auto dispatch = w.c().lock_dispatch();
      w.prompts_->start_edit_watch(w.c(), WatchRequest{"文", 77}, true);
    }
    const std::uint64_t watch = *w.prompts_->running_watch();
    w.prompts_->pair_found(w.c(), watch, kA);
    w.prompts_->pair_found(w.c(), watch, kB);

    w.prompts_->watch_finished(w.c(), watch, k.reason);

    EXPECT_FALSE(w.prompts_->running_watch());
    EXPECT_TRUE(log.contains(k.log_line));
    EXPECT_EQ(w.stores_->missed(), k.missed);
    EXPECT_EQ(w.prompts_->prompt_state().shown_prompt.has_value(), k.kept);
    EXPECT_EQ(w.pill_->visible(), k.kept);
  }
}

TEST_F(EditPromptsTest, AStaleWatchEndLeavesTheNewWatchAlone) {
  const std::uint64_t old_watch = start_watch();
  const std::uint64_t new_watch = start_watch();
  ASSERT_NE(old_watch, new_watch);
  LogCapture log;
  prompts_->watch_finished(c(), old_watch, WatchEndReason::Cancelled);
  EXPECT_EQ(prompts_->running_watch(), new_watch);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(EditPromptsTest, WithoutPillPromptsPairsAreStoredAsMissedWhenWorthIt) {
  stores_->rejected_before = {"らいす"};
  const std::uint64_t watch = start_watch(false);
  const std::size_t updates = home_updates();
  found(watch, kA);
  found(watch, kB);
  EXPECT_EQ(stores_->missed(), Pairs{kA});
  EXPECT_EQ(home_updates(), updates + 1);
  EXPECT_FALSE(shown_id());
}

TEST_F(EditPromptsTest, NoWatchStartsWhileBusyOrUpdating) {
  set_update_pending(c(), true);
  EXPECT_EQ(start_watch(), 0u);
  set_update_pending(c(), false);
  add_job(1, JobStage::Recognizing);
  EXPECT_EQ(start_watch(), 0u);
  EXPECT_TRUE(watch_bodies_.empty());
}

TEST_F(EditPromptsTest, AWatchWhoseThreadOrReaderCannotStartEndsWithoutPairs) {
  LogCapture log;
  threads_->refuse = true;
  EXPECT_EQ(start_watch(), 0u);
  EXPECT_TRUE(log.contains("貼った欄を読むスレッドを始められません: "));

  threads_->refuse = false;
  ASSERT_NE(start_watch(), 0u);
  ASSERT_EQ(watch_bodies_.size(), 1u);
  watch_bodies_[0]();  // no reader is scripted: creating one fails
  EXPECT_TRUE(log.contains("貼った欄を読む部品を用意できません"));
  EXPECT_TRUE(log.contains("貼った欄を読むのを終えました（Unreadable。案内は残します）"));
  EXPECT_FALSE(prompts_->running_watch());
}

// A watch that fails inside ends as Aborted: its shown prompt stays, and the
// next paste starts a new watch.
TEST_F(EditPromptsTest, AWatchThatFailsInsideEndsAsAbortedAndKeepsItsPrompt) {
  LogCapture log;
  next_reader_ = std::make_unique<fk::FakeFieldReader>(*clock_);
  next_reader_->attach_throws = true;
  const std::uint64_t watch = start_watch();
  ASSERT_NE(watch, 0u);
  ASSERT_EQ(watch_bodies_.size(), 1u);
  found(watch, kA);
  watch_bodies_[0]();
  EXPECT_TRUE(log.contains("貼った欄を読む処理が異常終了しました"));
  EXPECT_TRUE(log.contains("貼った欄を読むのを終えました（Aborted。案内は残します）"));
  EXPECT_FALSE(prompts_->running_watch());
  EXPECT_TRUE(shown_id());
  EXPECT_TRUE(stores_->missed().empty());
  EXPECT_NE(start_watch(), 0u);
}

TEST_F(EditPromptsTest, AWordCorrectedInThePastedFieldIsOfferedAsAPrompt) {
  next_reader_ = std::make_unique<fk::FakeFieldReader>(*clock_);
  next_reader_->show(Millis{0}, "メモ：今日は東京に行く。以上");
  next_reader_->show(Millis{1'000}, "メモ：今日は東都に行く。以上");
  {
    const auto dispatch = c().lock_dispatch();
    prompts_->start_edit_watch(c(), WatchRequest{"今日は東京に行く", 77}, true);
  }
  auto bodies = spawned();
  ASSERT_EQ(bodies.size(), 1u);
  // The whole watch runs on the fake clock; the prompt timer of the pair it
  // offers fires during the watch's sleeps, so the pair ends as missed.
  bodies[0]();
  EXPECT_EQ(stores_->missed(), (Pairs{{"東京", "東都"}}));
  ASSERT_GE(pill_states().size(), 1u);
  EXPECT_EQ(pill_states()[0]["kind"], "prompt");
  EXPECT_EQ(pill_states()[0]["after"], "東都");
  EXPECT_FALSE(prompts_->running_watch());
}

}  // namespace
}  // namespace parlowen::pipeline
