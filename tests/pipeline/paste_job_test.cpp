// The paste job and the re-paste against a controller with faked seams.
#include <gtest/gtest.h>

#include "pipeline/dictation_world.h"
#include "support/controller_access.h"
#include "support/test_dir.h"

namespace parlowen::pipeline {
namespace {

using paste::PasteCode;
using paste::PasteError;
using Outcomes = std::vector<std::pair<std::int64_t, std::string>>;

class PasteJobTest : public ::testing::Test, protected DictationWorld {
 protected:
  // A prepared text for `id` whose job is pasting, as StartPaste leaves it.
  void prepare(RecordingId id, std::string text = "こんにちは。", std::optional<std::int64_t> row = 11,
               std::optional<WindowHandle> target = WindowHandle{77}) {
    locked([&] {
      controller::ControllerTestAccess::state(c()).last_id = std::max(controller::ControllerTestAccess::state(c()).last_id, id);
      controller::ControllerTestAccess::state(c()).jobs.push_back({id, JobStage::Pasting, false});
      controller::ControllerTestAccess::prepared(c())[id] = PreparedText{target, row, std::move(text), clock_->now(), 812.4};
    });
  }
};

TEST_F(PasteJobTest, EachResultGivesItsOutcomeNoticeAndCue) {
  struct Case {
    paste::PasteResult result;
    bool lost_microphone;
    const char* outcome;
    const char* notice;  // "" for none
    std::size_t done_cues;
    const char* log_line;
  };
  const Case cases[] = {
      {PasteCode::Pasted, false, "pasted", "", 1, "停止から貼り付け完了まで 30 ms（うち認識 812 ms）"},
      {PasteCode::Pasted, true, "pasted", "microphone-lost", 1, ""},
      {PasteCode::TargetNotInFront, false, "held-target-changed", "target-changed", 0,
       "入力先が変わったので貼りませんでした"},
      {PasteCode::EmptyText, false, "no-speech", "", 0, "認識原文が空だったので貼りませんでした（認識 812 ms）"},
      {PasteCode::EmptyText, true, "no-speech", "microphone-lost-no-text", 0, ""},
      {PasteCode::ModifiersHeld, false, "held-modifiers-pressed", "modifiers-pressed", 0,
       "修飾キーが押されたままだったので貼りませんでした"},
      {PasteCode::WindowGone, true, "held-target-changed", "microphone-lost-held", 0, ""},
      {PasteCode::WindowGone, false, "held-target-changed", "original-window-gone", 0,
       "元の窓が見つからないので貼りませんでした（件の貼り付けでは通常来ない）"},
      {std::unexpected(PasteError{PasteError::Kind::Send, "拒否"}), false, "held-paste-failed", "paste-failed", 0,
       "貼り付けに失敗しました（Ctrl+V を送れません: 拒否）"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.outcome + std::string(" ") + k.notice);
    DictationWorld w;
    LogCapture log;
    w.locked([&] {
      controller::ControllerTestAccess::state(w.c()).jobs.push_back({4, JobStage::Pasting, false});
      controller::ControllerTestAccess::prepared(w.c())[4] = PreparedText{WindowHandle{77}, 11, "こんにちは。", w.clock_->now(), 812.4};
      if (k.lost_microphone) controller::ControllerTestAccess::lost_microphone(w.c()).insert(4);
    });
    w.clock_->advance(Millis{30});
    w.sequences_->script(k.result);

    w.paste_->run_paste_job(w.c(), 4);

    EXPECT_EQ(w.stores_->outcomes(), (Outcomes{{11, k.outcome}}));
    EXPECT_EQ(w.notices(), k.notice[0] ? std::vector<std::string>{k.notice} : std::vector<std::string>{});
    EXPECT_EQ(w.done_cues(), k.done_cues);
    if (k.log_line[0]) {
      EXPECT_TRUE(log.contains(k.log_line));
    }
    // Every result leaves the queue and is remembered for a re-paste.
    EXPECT_TRUE(w.locked([&] { return controller::ControllerTestAccess::state(w.c()).jobs.empty() && controller::ControllerTestAccess::prepared(w.c()).empty(); }));
    EXPECT_TRUE(w.locked([&] { return controller::ControllerTestAccess::lost_microphone(w.c()).empty(); }));
    const auto latest = w.locked([&] { return controller::ControllerTestAccess::latest(w.c()); });
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->target, WindowHandle{77});
    EXPECT_EQ(latest->history_row, 11);
    // Only a successful paste is watched.
    EXPECT_EQ(w.prompts_->running_watch().has_value(), k.result && *k.result == PasteCode::Pasted);
  }
}

TEST_F(PasteJobTest, AJobWithoutItsTextFailsAndChangesNothingElse) {
  LogCapture log;
  locked([&] {
    controller::ControllerTestAccess::state(c()).jobs.push_back({7, JobStage::Pasting, false});
    controller::ControllerTestAccess::latest(c()) = LatestResult{5, 6};
  });
  paste_->run_paste_job(c(), 7);
  EXPECT_TRUE(log.contains("貼る文が見つかりません（番号 7）"));
  EXPECT_TRUE(sequences_->calls().empty());
  EXPECT_TRUE(stores_->outcomes().empty());
  EXPECT_TRUE(locked([&] { return controller::ControllerTestAccess::state(c()).jobs.empty() && controller::ControllerTestAccess::latest(c()).has_value(); }));
}

TEST_F(PasteJobTest, ABrokenSequenceIsHeldBackAsAFailedPaste) {
  LogCapture log;
  prepare(2);
  sequences_->throws = true;
  paste_->run_paste_job(c(), 2);
  EXPECT_TRUE(log.contains("貼り付けに失敗しました（貼り付けの処理が異常終了しました）"));
  EXPECT_EQ(stores_->outcomes(), (Outcomes{{11, "held-paste-failed"}}));
  EXPECT_EQ(notices(), std::vector<std::string>{"paste-failed"});
}

TEST_F(PasteJobTest, AFaultAfterThePasteStillEndsTheJobAsFailed) {
  LogCapture log;
  prepare(2);
  cues_->throws = true;  // the done cue breaks down before the job reports
  EXPECT_NO_THROW(paste_->paste_job_thread(controller_, 2));
  EXPECT_TRUE(log.contains("貼り付けの処理が異常終了しました"));
  EXPECT_EQ(notices(), std::vector<std::string>{"paste-failed"});
  EXPECT_TRUE(locked([&] { return controller::ControllerTestAccess::state(c()).jobs.empty(); }));

  // The next job is not blocked by the broken one.
  cues_->throws = false;
  prepare(3);
  paste_->run_paste_job(c(), 3);
  EXPECT_TRUE(locked([&] { return controller::ControllerTestAccess::state(c()).jobs.empty(); }));
  EXPECT_EQ(sequences_->calls().size(), 2u);
}

TEST_F(PasteJobTest, ATextWithoutRowOrTargetIsNotRememberedAndWritesNoHistory) {
  locked([&] { controller::ControllerTestAccess::latest(c()) = LatestResult{5, 6}; });
  prepare(2, "文", std::nullopt, WindowHandle{77});
  paste_->run_paste_job(c(), 2);
  EXPECT_FALSE(locked([&] { return controller::ControllerTestAccess::latest(c()).has_value(); }));
  EXPECT_TRUE(stores_->outcomes().empty());
  EXPECT_EQ(done_cues(), 1u);
}

TEST_F(PasteJobTest, NoDoneCueWhileTheNextRecordingCaptures) {
  prepare(1);
  handle_controller_message(c(), ControllerMessage{MessageKind::Toggle, 0, false});  // recording 2 starts
  ASSERT_TRUE(locked([&] { return controller::ControllerTestAccess::capture(c()).has_value(); }));
  (void)spawned();
  paste_->run_paste_job(c(), 1);
  EXPECT_EQ(stores_->outcomes(), (Outcomes{{11, "pasted"}}));
  EXPECT_EQ(done_cues(), 0u);
  EXPECT_FALSE(prompts_->running_watch());  // never watched while recording
}

TEST_F(PasteJobTest, TheWatchFollowsTheSettingsAndTheText) {
  struct Case {
    const char* name;
    bool dictionary;
    bool edit_prompt;
    std::string text;
    std::optional<WindowHandle> target;
    bool watched;
  };
  const Case cases[] = {
      {"all set", true, true, "文", WindowHandle{77}, true},
      {"dictionary off", false, true, "文", WindowHandle{77}, false},
      {"edit prompt off", true, false, "文", WindowHandle{77}, false},
      {"no target", true, true, "文", std::nullopt, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    DictationWorld w;
    w.settings_->edit([&](settings::Settings& s) {
      s.dictionary_enabled = k.dictionary;
      s.edit_prompt_enabled = k.edit_prompt;
    });
    w.locked([&] {
      controller::ControllerTestAccess::state(w.c()).jobs.push_back({1, JobStage::Pasting, false});
      controller::ControllerTestAccess::prepared(w.c())[1] = PreparedText{k.target, 11, k.text, w.clock_->now(), 1};
    });
    w.paste_->run_paste_job(w.c(), 1);
    EXPECT_EQ(w.prompts_->running_watch().has_value(), k.watched);
    EXPECT_EQ(w.spawned().size(), k.watched ? 1u : 0u);
    if (k.watched) {
      EXPECT_EQ(w.c().paste_target(), WindowHandle{77});
    }
  }
}

class RepasteTest : public PasteJobTest {
 protected:
  void newest_entry(std::int64_t id, std::string formatted) {
    stores_->latest = fk::FakeDictationStores::entry(id, std::move(formatted));
  }
};

TEST_F(RepasteTest, PastesTheHeldBackTextAgainIntoItsWindow) {
  prepare(1, "こんにちは。", 11, WindowHandle{77});
  sequences_->script(PasteCode::TargetNotInFront);
  paste_->run_paste_job(c(), 1);
  newest_entry(11, "こんにちは。");

  EXPECT_EQ(paste_->repaste_latest_result(c()), PasteOutcome::Pasted);

  const auto calls = sequences_->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[1].repaste);
  EXPECT_EQ(calls[1].window, WindowHandle{77});
  EXPECT_EQ(calls[1].text, "こんにちは。");
  EXPECT_EQ(stores_->outcomes(), (Outcomes{{11, "held-target-changed"}, {11, "pasted"}}));
  EXPECT_EQ(done_cues(), 1u);
  EXPECT_TRUE(prompts_->running_watch());
}

TEST_F(RepasteTest, AnswersByResultAndNeverPastesWhatIsNotTheLatest) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> entry;  // newest history row; none: empty history
    std::string text;
    paste::PasteResult result;
    PasteOutcome answer;
    const char* notice;
    bool pasted_again;
  };
  const Case cases[] = {
      {"newer entry", 12, "文", PasteCode::Pasted, PasteOutcome::WindowGone, "original-window-gone", false},
      {"empty history", std::nullopt, "", PasteCode::Pasted, PasteOutcome::WindowGone, "original-window-gone", false},
      {"empty text", 11, "", PasteCode::Pasted, PasteOutcome::Failed, "", false},
      {"modifiers", 11, "文", PasteCode::ModifiersHeld, PasteOutcome::Failed, "modifiers-pressed", true},
      {"moved on", 11, "文", PasteCode::TargetNotInFront, PasteOutcome::WindowGone, "target-changed", true},
      {"error", 11, "文", std::unexpected(PasteError{PasteError::Kind::Clipboard, "x"}), PasteOutcome::Failed,
       "paste-failed", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    DictationWorld w;
    w.locked([&] { controller::ControllerTestAccess::latest(w.c()) = LatestResult{77, 11}; });
    if (k.entry) w.stores_->latest = fk::FakeDictationStores::entry(*k.entry, k.text);
    w.sequences_->script(k.result);

    EXPECT_EQ(w.paste_->repaste_latest_result(w.c()), k.answer);

    EXPECT_EQ(w.sequences_->calls().size(), k.pasted_again ? 1u : 0u);
    EXPECT_EQ(w.notices(), k.notice[0] ? std::vector<std::string>{k.notice} : std::vector<std::string>{});
    EXPECT_TRUE(w.stores_->outcomes().empty());
    EXPECT_EQ(w.done_cues(), 0u);
    EXPECT_FALSE(w.prompts_->running_watch());
  }
}

TEST_F(RepasteTest, IsNotAcceptedWhileAnUpdateWaitsOrTheControllerIsBusy) {
  newest_entry(11, "文");
  locked([&] { controller::ControllerTestAccess::latest(c()) = LatestResult{77, 11}; });

  set_update_pending(c(), true);
  EXPECT_EQ(paste_->repaste_latest_result(c()), PasteOutcome::NotAccepted);
  EXPECT_EQ(notices(), std::vector<std::string>{"updating"});

  set_update_pending(c(), false);
  locked([&] { controller::ControllerTestAccess::state(c()).jobs.push_back({3, JobStage::Recognizing, false}); });
  EXPECT_EQ(paste_->repaste_latest_result(c()), PasteOutcome::NotAccepted);
  EXPECT_EQ(notices().size(), 1u);
  EXPECT_TRUE(sequences_->calls().empty());
  EXPECT_EQ(paste_outcome_text(PasteOutcome::NotAccepted), "not-accepted");
}

}  // namespace
}  // namespace parlowen::pipeline
