// The controller's pill: placement on the paste target's monitor with every
// failure path, "processing" kept in step with the jobs, and notices with
// their 3 s timer on the manual clock.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "controller/effects_fixture.h"
#include "controller/pill.h"
#include "support/controller_access.h"

namespace parlowen::controller {
namespace {

using namespace std::chrono_literals;
using parlowen::testing::LogCapture;
using enum MessageKind;

// Each test drives the real controller and effect runner over fakes, then compares the calls the
// fake pill window recorded, the pill-state events, the log lines and the pill version. The pill
// is reached in two ways: directly through place_pill and hide_pill, or through handled messages,
// whose effect on the jobs makes the controller place or hide it. Notices go through show_notice
// with the dispatch lock held, and their timers run when a test advances the clock. The list here
// is the complete call sequence of a normal placement on the primary monitor, shared by both
// tables.
const std::vector<std::string> kPlacedOnPrimary{"position 770,920", "size 380x56", "position 770,920",
                                                "size 380x56",      "show",        "above"};

TEST_F(EffectsTest, PlacesThePillOnThePasteTargetsMonitor) {
  const pill::Monitor right{{1920, 0, 2560, 1440}, {1920, 0, 2560, 1400}, 1.5};
  pill_->monitor_list = {kPrimary, right};
  // The fake maps a window to a monitor's area alone. Work area and scale come from the entry in
  // monitor_list, so `right` has to be in both. Handle 78 is left out on purpose and falls back to
  // the primary.
  pill_->window_monitors[77] = right.area;
  struct Case {
    const char* name;
    std::optional<WindowHandle> target;
    std::vector<std::string> calls;
  };
  // The pill is centred in the work area and grows with the scale. At 1.5, 380x56 becomes 570x84,
  // x is 1920 + (2560 - 570) / 2 = 2915 and y is 1400 - 84 - 96 = 1220. The 96 is 1.5 times the
  // gap of 64 on the primary, where 1040 - 56 - 64 = 920.
  const Case cases[] = {
      {"target on the second monitor", 77,
       {"position 2915,1220", "size 570x84", "position 2915,1220", "size 570x84", "show", "above"}},
      {"target gone", 78, kPlacedOnPrimary},
      {"no target", std::nullopt, kPlacedOnPrimary},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    c().set_paste_target(k.target);
    pill_->clear_calls();
    // The rows share one controller, so the version is compared with its value just before the
    // call, not with a fixed number.
    const std::uint64_t before = c().pill_version();
    place_pill(c(), pill::PillState::processing());
    EXPECT_EQ(pill_->calls(), k.calls);
    EXPECT_EQ(c().pill_version(), before + 1);
    const auto sent = events_->inner.events().back();
    EXPECT_EQ(sent.window, "pill");
    EXPECT_EQ(sent.name, "pill-state");
    EXPECT_EQ(sent.payload, pill::to_json(pill::PillState::processing()));
  }
}

TEST(PillControl, EveryWindowFailureIsLoggedAndHandled) {
  struct Case {
    const char* name;
    std::function<void(EffectsWorld&)> arrange;
    std::vector<std::string> calls;
    bool state_sent;
    std::vector<std::string> logs;
  };
  // A failure cancels just the steps that depend on it. A refused move gives up the remaining
  // placement calls, but the pill is still shown and its state sent. A refused resize stops
  // nothing and is logged once per attempt, hence twice. A failed show leaves out "above".
  const Case cases[] = {
      {"no pill window", [](EffectsWorld& w) { w.pill_->created = false; }, {}, false,
       {"録音ピルのウィンドウがありません"}},
      {"monitors unknown",
       [](EffectsWorld& w) {
         w.pill_->primary_error = "p";
         w.pill_->monitors_error = "m";
       },
       {"show", "above"}, true,
       {"プライマリモニターを取得できません: p", "モニターの一覧を取得できません: m",
        "モニターが見つからないため、録音ピルの位置を決められません"}},
      {"no monitors at all",
       [](EffectsWorld& w) {
         w.pill_->primary.reset();
         w.pill_->monitor_list.clear();
       },
       {"show", "above"}, true, {"モニターが見つからないため、録音ピルの位置を決められません"}},
      {"move refused", [](EffectsWorld& w) { w.pill_->position_error = "x"; }, {"position 770,920", "show", "above"},
       true, {"録音ピルを置けません: x"}},
      {"resize refused", [](EffectsWorld& w) { w.pill_->size_error = "y"; }, kPlacedOnPrimary, true,
       {"録音ピルの大きさを決められません: y", "録音ピルの大きさを決められません: y"}},
      {"event refused", [](EffectsWorld& w) { w.events_->inner.failure = "z"; }, kPlacedOnPrimary, true,
       {"録音ピルへ状態を送れません: z"}},
      {"no native window",
       [](EffectsWorld& w) { w.pill_->show_error = "none"; },
       {"position 770,920", "size 380x56", "position 770,920", "size 380x56", "show"}, true,
       {"録音ピルのウィンドウハンドルを取れません"}},
      {"not kept above", [](EffectsWorld& w) { w.pill_->above_error = "w"; }, kPlacedOnPrimary, true,
       {"録音ピルを最前面にできません: w"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The injected errors stay set in the fakes, and the version check below counts from zero, so
    // every row needs its own world.
    EffectsWorld w;
    k.arrange(w);
    LogCapture log;
    place_pill(w.c(), pill::PillState::notice("no-speech"));
    EXPECT_EQ(w.pill_->calls(), k.calls);
    EXPECT_EQ(w.events_->inner.count("pill-state"), k.state_sent ? 1u : 0u);
    EXPECT_EQ(log.lines(), k.logs);
    EXPECT_EQ(w.c().pill_version(), 1u);
  }
}

TEST_F(EffectsTest, HidingMovesTheVersionOnAndLogsAMissingHandle) {
  LogCapture log;
  hide_pill(c());
  pill_->hide_error = "none";
  hide_pill(c());
  pill_->created = false;
  hide_pill(c());  // no window: silent
  // The version counts hide requests, not successful hides: the failed one and the one without a
  // window each add one.
  EXPECT_EQ(c().pill_version(), 3u);
  EXPECT_EQ(pill_->calls(), (std::vector<std::string>{"hide", "hide"}));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"録音ピルのウィンドウハンドルを取れません"});
}

TEST_F(EffectsTest, ProcessingShowsWhileAJobWaitsButNeverOverARecording) {
  handle(Toggle);                                 // recording 1
  handle(Toggle);                                 // job 1 waits: "processing"
  handle(ControllerMessage::with_id(StopRequested, 9));  // changes nothing: not placed again
  const auto recording1 = pill::to_json(pill::PillState::recording(1, clock_->unix_ms()));
  const auto processing = pill::to_json(pill::PillState::processing());
  EXPECT_EQ(pill_states(), (std::vector{recording1, processing}));

  handle(Toggle);  // recording 2 while job 1 still waits
  const auto recording2 = pill::to_json(pill::PillState::recording(2, clock_->unix_ms()));
  EXPECT_EQ(pill_states().back(), recording2);
  handle(Toggle);  // jobs 1 and 2 wait
  EXPECT_EQ(pill_states().back(), processing);

  pill_->clear_calls();
  // Job 2 is still being recognised, so "processing" stays right and the window must not be
  // touched at all.
  handle(ControllerMessage::with_id(ReadyToPaste, 1));  // job 1 pastes, job 2 still waits
  EXPECT_TRUE(pill_->calls().empty());
  handle(ControllerMessage::with_id(PasteFinished, 1));
  handle(ControllerMessage::with_id(ReadyToPaste, 2));  // the last waiting job pastes: the pill goes
  EXPECT_EQ(pill_->calls(), std::vector<std::string>{"hide"});
}

TEST_F(EffectsTest, ANoticeLastsThreeSecondsThenProcessingComesBack) {
  handle(Toggle);
  {
    // show_notice is called with the dispatch lock held; the braces release it before the next
    // message is handled.
    const auto dispatch = c().lock_dispatch();
    EXPECT_FALSE(runner_->show_notice(c(), NoticeReason::NoSpeech)) << "never over the recording pill";
  }
  EXPECT_EQ(pill_states().size(), 1u);
  // A refused notice must not leave a timer behind, which could later hide a pill it does not own.
  EXPECT_EQ(clock_->pending_count(), 0u);

  handle(Toggle);  // job 1 waits: "processing"
  prompts_->prompt_shown = true;
  {
    const auto dispatch = c().lock_dispatch();
    EXPECT_TRUE(runner_->show_notice(c(), NoticeReason::NoSpeech));
  }
  EXPECT_EQ(prompts_->requeued.load(), 1) << "a prompt on the pill goes back to the queue";
  EXPECT_EQ(pill_states().back(), pill::to_json(pill::PillState::notice("no-speech")));
  handle(ControllerMessage::with_id(StopRequested, 9));  // the entry's sync leaves the notice alone
  EXPECT_EQ(pill_states().back(), pill::to_json(pill::PillState::notice("no-speech")));

  clock_->advance(2999ms);
  EXPECT_EQ(prompts_->next_prompts.load(), 0);
  pill_->clear_calls();
  // This completes 3000 ms. The pill is hidden first, then "processing" is placed again because
  // job 1 still waits, and the next prompt is asked for once.
  clock_->advance(1ms);
  EXPECT_EQ(pill_->calls().front(), "hide");
  EXPECT_EQ(pill_states().back(), pill::to_json(pill::PillState::processing()));
  EXPECT_EQ(prompts_->next_prompts.load(), 1);
}

TEST_F(EffectsTest, OnlyTheLatestOfTwoNoticesHidesThePill) {
  {
    const auto dispatch = c().lock_dispatch();
    EXPECT_TRUE(runner_->show_notice(c(), NoticeReason::Escaped));
  }
  clock_->advance(1s);
  {
    const auto dispatch = c().lock_dispatch();
    EXPECT_TRUE(runner_->show_notice(c(), NoticeReason::PasteFailed));
  }
  pill_->clear_calls();
  // The notices start at 0 s and 1 s, so their timers end at 3 s and 4 s. At 3 s the first timer
  // must neither hide the pill nor ask for the next prompt.
  clock_->advance(2s);  // the first notice's time is up, but the pill has changed since
  EXPECT_TRUE(pill_->calls().empty());
  EXPECT_EQ(prompts_->next_prompts.load(), 0);
  clock_->advance(1s);
  EXPECT_EQ(pill_->calls(), std::vector<std::string>{"hide"});
  EXPECT_FALSE(pill_->visible());
  EXPECT_EQ(prompts_->next_prompts.load(), 1);
}

}  // namespace
}  // namespace parlowen::controller
