// The effect runner on fake seams and a manual clock: captures and their
// fallbacks, cues, watchers, the hand-over to the workers, discards, jobs
// dropped by Esc and the Esc shortcut.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "controller/effects_fixture.h"
#include "support/controller_access.h"

namespace parlowen::controller {
namespace {

using namespace std::chrono_literals;
using parlowen::testing::FakeCaptureStarter;
using parlowen::testing::FakeGlobalShortcuts;
using parlowen::testing::LogCapture;
using enum MessageKind;
using sound::CueSound;

constexpr hotkey::Shortcut kEsc{0, hotkey::Key::Escape};

TEST_F(EffectsTest, StartsAnEchoCancelledRecordingWithCueWatchersAndPill) {
  settings_->edit([](settings::Settings& s) {
    s.microphone_name = "USB マイク";
    s.auto_stop_enabled = true;
  });
  home_->microphone_unavailable = true;
  clock_->set_unix_ms(1'700'000'000'500);

  handle(Toggle);

  EXPECT_EQ(prompts_->flushes.load(), 1);
  EXPECT_EQ(shortcuts_->registered(), std::vector<hotkey::Shortcut>{kEsc});
  const auto calls = captures_->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].kind, FakeCaptureStarter::Kind::EchoCancel);
  EXPECT_EQ(calls[0].microphone, "USB マイク");
  EXPECT_EQ(calls[0].target.recording_id, 1u);
  EXPECT_EQ(cues_played(), std::vector{cue_image(CueSound::Start)});
  EXPECT_TRUE(clock_->sleeps().empty());

  EXPECT_EQ(spawned().size(), 3u) << "auto stop, level meter and watchdog";
  EXPECT_EQ(speech_->term_hints(), std::vector<bool>{true});
  const auto buffer = captures_->started().at(0).buffer;
  EXPECT_EQ(speech_->early_buffers(), std::vector<std::shared_ptr<audio::RecordingStore>>{buffer});
  locked([&] {
    ASSERT_TRUE(controller::ControllerTestAccess::capture(c()));
    EXPECT_EQ(controller::ControllerTestAccess::capture(c())->capture.buffer(), buffer);
    EXPECT_TRUE(controller::ControllerTestAccess::capture(c())->early);
  });

  EXPECT_FALSE(home_->microphone_unavailable.load());
  EXPECT_EQ(home_updates(), 1u) << "the recording and the microphone flag in one update";
  EXPECT_EQ(pill_->calls(), (std::vector<std::string>{"position 770,920", "size 380x56", "position 770,920",
                                                       "size 380x56", "show", "above"}));
  EXPECT_EQ(pill_states(), std::vector{pill::to_json(pill::PillState::recording(1, 1'700'000'000'500, 300'000))});
}

// Where the start cue goes depends on the capture that starts; it plays once.
TEST(Effects, FallsBackToAPlainCaptureWithTheCueFirst) {
  struct Case {
    const char* name;
    bool sound;
    int failing;  // 0: none, 1: the echo-cancelled capture, 2: both
    std::vector<FakeCaptureStarter::Kind> starts;
    bool cue;
    std::vector<Millis> sleeps;
  };
  using K = FakeCaptureStarter::Kind;
  const Case cases[] = {
      {"echo cancelled, sound on", true, 0, {K::EchoCancel}, true, {}},
      {"echo cancelled, sound off", false, 0, {K::EchoCancel}, false, {}},
      {"plain, sound on: cue, 300 ms, capture", true, 1, {K::EchoCancel, K::Plain}, true, {300ms}},
      {"plain, sound off: no cue, no wait", false, 1, {K::EchoCancel, K::Plain}, false, {}},
      {"none, sound on: the cue still plays once", true, 2, {K::EchoCancel, K::Plain}, true, {300ms}},
      {"none, sound off", false, 2, {K::EchoCancel, K::Plain}, false, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EffectsWorld t;  // a fresh world per row
    t.settings_->edit([&](settings::Settings& s) { s.sound_enabled = k.sound; });
    if (k.failing >= 1) t.captures_->fail_next(K::EchoCancel, audio::RecorderError::open_failed("出力なし"));
    if (k.failing >= 2) t.captures_->fail_next(K::Plain, audio::RecorderError::no_input_device());
    std::size_t cues_at_plain_start = 99;
    t.captures_->on_start = [&](K kind) {
      if (kind == K::Plain) cues_at_plain_start = t.cues_->played().size();
    };
    LogCapture log;

    t.handle(Toggle);

    std::vector<K> starts;
    for (const auto& call : t.captures_->calls()) starts.push_back(call.kind);
    EXPECT_EQ(starts, k.starts);
    EXPECT_EQ(t.cues_played().size(), k.cue ? 1u : 0u);
    EXPECT_EQ(t.clock_->sleeps(), k.sleeps);
    if (k.failing >= 1) {
      EXPECT_TRUE(log.contains("エコー除去なしで録音します: マイクを開けません: 出力なし"));
      EXPECT_EQ(cues_at_plain_start, k.cue ? 1u : 0u) << "the cue comes before the plain capture opens";
    }
    EXPECT_EQ(log.contains("録音を始められません: 入力デバイス（マイク）がありません"), k.failing == 2);
  }
}

TEST_F(EffectsTest, NoCaptureAtAllLeavesNoRecordingAndTellsTheUser) {
  captures_->fail_next(FakeCaptureStarter::Kind::EchoCancel, audio::RecorderError::no_input_device());
  captures_->fail_next(FakeCaptureStarter::Kind::Plain, audio::RecorderError::no_input_device());
  LogCapture log;

  handle(Toggle);

  EXPECT_TRUE(home_->microphone_unavailable.load());
  EXPECT_EQ(home_updates(), 1u);
  EXPECT_EQ(tray_->refreshes.load(), 1);
  EXPECT_EQ(pill_states(), std::vector{pill::to_json(pill::PillState::notice("recorder-unavailable"))});
  EXPECT_TRUE(spawned().empty()) << "no watcher starts without a capture";
  locked([&] {
    EXPECT_FALSE(controller::ControllerTestAccess::state(c()).recording);
    EXPECT_TRUE(controller::ControllerTestAccess::state(c()).jobs.empty());
    EXPECT_FALSE(controller::ControllerTestAccess::capture(c()));
    EXPECT_FALSE(controller::ControllerTestAccess::esc_registered(c()));
  });
  EXPECT_TRUE(shortcuts_->registered().empty()) << "Esc was registered for the start and given back";

  // The next start that works clears the flag again.
  handle(Toggle);
  EXPECT_FALSE(home_->microphone_unavailable.load());
  EXPECT_EQ(locked([&] { return controller::ControllerTestAccess::state(c()).recording; }), 2u);
}

TEST(Effects, AutoStopGetsTheClampedSilenceAndReportsIt) {
  struct Case {
    bool enabled;
    std::uint32_t setting_ms;
    std::optional<std::chrono::milliseconds> silence;
  };
  const Case cases[] = {{true, 500, 1000ms}, {true, 5000, 3000ms}, {true, 1500, 1500ms}, {false, 1500, std::nullopt}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.setting_ms);
    EffectsWorld t;
    t.settings_->edit([&](settings::Settings& s) {
      s.auto_stop_enabled = k.enabled;
      s.auto_stop_silence_ms = k.setting_ms;
    });
    t.speech_->report_silence = true;
    t.handle(Toggle);
    auto bodies = t.spawned();
    ASSERT_EQ(bodies.size(), k.silence ? 3u : 2u);
    if (!k.silence) continue;

    bodies[0]();  // the auto-stop thread
    ASSERT_EQ(t.speech_->auto_stop_runs().size(), 1u);
    EXPECT_EQ(t.speech_->auto_stop_runs()[0].silence, *k.silence);
    EXPECT_EQ(t.queued(), std::vector{ControllerMessage::with_id(SilenceDetected, 1)});
  }
}

TEST_F(EffectsTest, CaptureReportsAndTheWatchdogBecomeMessages) {
  handle(Toggle);
  auto bodies = spawned();  // level meter, watchdog
  ASSERT_EQ(bodies.size(), 2u);
  const audio::CaptureTarget target = captures_->calls().at(0).target;
  target.listener.lock()->limit_reached(1);
  EXPECT_EQ(queued(), std::vector{ControllerMessage::with_id(LimitReached, 1)});

  bodies[1]();  // nothing ever arrives: the watchdog gives up after 5 s of the manual clock
  EXPECT_EQ(pump(), std::vector{ControllerMessage::with_id(MicrophoneLost, 1)});
  locked([&] {
    EXPECT_EQ(controller::ControllerTestAccess::lost_microphone(c()), std::set<RecordingId>{1});
    EXPECT_EQ(controller::ControllerTestAccess::state(c()).jobs.size(), 1u);
  });
}

TEST_F(EffectsTest, LevelMeterSendsLevelsToThePillUntilStopped) {
  handle(Toggle);
  auto bodies = spawned();
  captures_->started().at(0).buffer->append_within_limit(std::vector<std::int16_t>{0, -1000, 200});
  std::vector<nlohmann::ordered_json> levels;
  events_->on_emit = [&](std::string_view name, const nlohmann::ordered_json& payload) {
    if (name != "pill-level") return;
    levels.push_back(payload);
    locked([&] { controller::ControllerTestAccess::capture(c())->level_meter_stop->store(true); });  // ends the meter at its next wake-up
  };
  bodies[0]();
  ASSERT_EQ(levels.size(), 1u);
  EXPECT_EQ(levels[0]["recordingId"], 1);
  EXPECT_NEAR(levels[0]["level"].get<double>(), 0.329, 0.001);
  EXPECT_EQ(events_->inner.events().back().window, "pill");
}

TEST_F(EffectsTest, FinishStopsTheCaptureOnTheWorkerAndHandsItsSamplesToThePipeline) {
  settings_->edit([](settings::Settings& s) { s.auto_stop_enabled = true; });
  windows_->foreground = 111;
  handle(Toggle);
  auto watchers = spawned();
  captures_->started().at(0).buffer->append_within_limit(std::vector<std::int16_t>{5, 6, 7});
  windows_->foreground = 222;  // the user moved on before stopping
  clock_->advance(1500ms);

  handle(Toggle);

  EXPECT_EQ(settings_->first_run_marks(), 1);
  EXPECT_EQ(cues_played().size(), 1u) << "no stop cue before the audio tail";
  EXPECT_EQ(c().paste_target(), WindowHandle{222});
  locked([&] { EXPECT_FALSE(controller::ControllerTestAccess::capture(c())); });
  const SteadyTime finished_at = clock_->now();
  auto bodies = spawned();
  ASSERT_EQ(bodies.size(), 1u);
  bodies[0]();  // the worker: the audio tail, the stop with its cue, then the pipeline
  EXPECT_EQ(clock_->now() - finished_at, 200ms);
  ASSERT_EQ(pipeline_->runs(), 1u);
  PostRecordingInput& input = pipeline_->inputs()[0];
  EXPECT_EQ(input.id, 1u);
  EXPECT_EQ(input.target, WindowHandle{222});
  EXPECT_EQ(input.finished_at, finished_at);
  EXPECT_EQ(input.samples, (std::vector<std::int16_t>{5, 6, 7}));
  EXPECT_TRUE(input.early);
  EXPECT_EQ(cues_played().size(), 2u);
  EXPECT_EQ(cues_played().back(), cue_image(CueSound::Stop));
  watchers[0]();  // auto stop finds its flag set
  EXPECT_TRUE(speech_->auto_stop_runs().at(0).stopped_at_start);
}

TEST_F(EffectsTest, RunsAMixedListInOrderAfterEndingTheFirstRunGuide) {
  {
    const auto dispatch = c().lock_dispatch();
    const ControllerAction actions[] = {{ActionKind::FinishRecording, 3}, {ActionKind::StartPaste, 2}};
    runner_->execute_actions(c(), actions);
  }
  EXPECT_EQ(settings_->first_run_marks(), 1);
  settings_->edit([](settings::Settings& s) { s.sound_enabled = false; });
  auto bodies = spawned();
  ASSERT_EQ(bodies.size(), 2u);
  bodies[0]();
  EXPECT_EQ(pipeline_->runs(), 1u);
  EXPECT_TRUE(paste_->ids().empty());
  EXPECT_EQ(pipeline_->inputs()[0].id, 3u);
  // Without a capture there is nothing to stop and no tail; the cue follows the setting.
  EXPECT_TRUE(pipeline_->inputs()[0].samples.empty());
  EXPECT_FALSE(pipeline_->inputs()[0].early);
  EXPECT_TRUE(cues_played().empty());
  bodies[1]();
  EXPECT_EQ(paste_->ids(), std::vector<RecordingId>{2});
}

TEST_F(EffectsTest, APipelineThatCannotStartClosesTheCaptureAndFailsTheJob) {
  settings_->edit([](settings::Settings& s) { s.auto_stop_enabled = true; });
  handle(Toggle);
  auto watchers = spawned();
  threads_->refuse = true;

  handle(Toggle);

  EXPECT_TRUE(captures_->started().at(0).stop->closed()) << "the capture thread is told to end";
  watchers[0]();
  EXPECT_TRUE(speech_->auto_stop_runs().at(0).stopped_at_start) << "and so are the watchers";
  EXPECT_EQ(pump(), std::vector{ControllerMessage::with_id(RecognitionFailed, 1)});
  locked([&] { EXPECT_TRUE(controller::ControllerTestAccess::state(c()).jobs.empty()); });
}

TEST(Effects, DiscardStopsEverythingAndPlaysTheStopCueWhenSoundIsOn) {
  for (const bool sound : {true, false}) {
    SCOPED_TRACE(sound);
    EffectsWorld t;
    t.settings_->edit([&](settings::Settings& s) {
      s.sound_enabled = sound;
    });
    t.handle(HoldPressed);
    auto watchers = t.spawned();
    const auto started = t.captures_->started().at(0);
    started.buffer->append_within_limit(std::vector<std::int16_t>{1, 2});
    t.pill_->clear_calls();

    t.handle(ControllerMessage::hold_released(false));

    EXPECT_EQ(t.pill_->calls(), std::vector<std::string>{"hide"});
    EXPECT_EQ(started.buffer->sample_count(), 0u) << "the samples were taken and thrown away";
    EXPECT_TRUE(t.speech_->early_released(0));
    t.locked([&] {
      EXPECT_FALSE(controller::ControllerTestAccess::capture(t.c()));
      EXPECT_TRUE(controller::ControllerTestAccess::state(t.c()).jobs.empty());
    });
    watchers[0]();  // the level meter finds its flag set and ends without a level
    EXPECT_EQ(t.events_->inner.count("pill-level"), 0u);
    const auto cues = t.cues_played();
    EXPECT_EQ(cues.size(), sound ? 2u : 0u);
    if (sound) {
      EXPECT_EQ(cues.back(), cue_image(CueSound::Stop));
    }
  }
}

// Toggle, Toggle and then the given setup put job 1 in place; Esc marks it
// escaped and its ReadyToPaste drops it.
TEST(Effects, DroppingAnEscapedJobKeepsItsHistoryAndTellsTheUser) {
  struct Case {
    const char* name;
    std::optional<PreparedText> prepared;
    std::optional<std::string> write_failure;
    std::optional<LatestResult> latest;  // expected afterwards
    std::vector<std::pair<std::int64_t, std::string>> outcomes;
    const char* log;
  };
  const Case cases[] = {
      {"window and row", PreparedText{55, 9, "テキスト", {}, 0}, std::nullopt, LatestResult{55, 9},
       {{9, "held-escape"}}, nullptr},
      {"no history row", PreparedText{55, std::nullopt, "テキスト", {}, 0}, std::nullopt, std::nullopt, {}, nullptr},
      {"history write fails", PreparedText{std::nullopt, 9, "x", {}, 0}, std::string("履歴を操作できません: 壊れた"),
       std::nullopt, {{9, "held-escape"}}, "履歴を操作できません: 壊れた"},
      {"no prepared text", std::nullopt, std::nullopt, LatestResult{1, 1}, {},
       "Esc で取りやめた件の履歴が見つかりません（番号 1）"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EffectsWorld t;
    t.stores_->outcome_failure = k.write_failure;
    t.handle(Toggle);
    t.handle(Toggle);
    t.handle(Escape);
    t.locked([&] {
      controller::ControllerTestAccess::latest(t.c()) = LatestResult{1, 1};
      if (k.prepared) controller::ControllerTestAccess::prepared(t.c()).emplace(1, *k.prepared);
      controller::ControllerTestAccess::lost_microphone(t.c()).insert(1);
    });
    const std::size_t updates = t.home_updates();
    LogCapture log;

    t.handle(ReadyToPaste, 1);

    t.locked([&] {
      EXPECT_TRUE(controller::ControllerTestAccess::prepared(t.c()).empty());
      EXPECT_TRUE(controller::ControllerTestAccess::lost_microphone(t.c()).empty());
      EXPECT_TRUE(controller::ControllerTestAccess::state(t.c()).jobs.empty());
      EXPECT_EQ(controller::ControllerTestAccess::latest(t.c()).has_value(), k.latest.has_value());
      if (controller::ControllerTestAccess::latest(t.c()) && k.latest) {
        EXPECT_EQ(controller::ControllerTestAccess::latest(t.c())->target, k.latest->target);
        EXPECT_EQ(controller::ControllerTestAccess::latest(t.c())->history_row, k.latest->history_row);
      }
    });
    EXPECT_EQ(t.stores_->outcomes(), k.outcomes);
    if (k.log) {
      EXPECT_TRUE(log.contains(k.log));
    }
    EXPECT_TRUE(log.contains("Esc で貼り付けを取りやめました"));
    EXPECT_GE(t.home_updates(), updates + 1);
    EXPECT_EQ(t.pill_states().back(), pill::to_json(pill::PillState::notice("escaped")));
  }
}

TEST_F(EffectsTest, EscIsRegisteredExactlyWhileSomethingCanBeCancelled) {
  using Op = FakeGlobalShortcuts::Op;
  struct Step {
    ControllerMessage message;
    std::vector<FakeGlobalShortcuts::Call> calls;  // made by this step
  };
  const Step steps[] = {
      {ControllerMessage::of(Toggle), {{Op::Register, kEsc}}},          // recording 1
      {ControllerMessage::of(Toggle), {}},                               // job 1 recognising
      {ControllerMessage::with_id(ReadyToPaste, 1), {{Op::Unregister, kEsc}}},  // job 1 pasting: too late for Esc
      {ControllerMessage::with_id(PasteFinished, 1), {}},
      {ControllerMessage::of(Toggle), {{Op::Register, kEsc}}},          // recording 2
      {ControllerMessage::of(Toggle), {}},
      {ControllerMessage::of(Escape), {{Op::Unregister, kEsc}}},        // job 2 escaped: nothing left to cancel
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(to_text(step.message));
    // A press still in progress must not make the first Esc after a registration an auto-repeat.
    handle_hotkey_event(c(), ShortcutKind::Escape, false);
    (void)queued();
    shortcuts_->clear_calls();
    handle(step.message);
    EXPECT_EQ(shortcuts_->calls(), step.calls);
    if (!step.calls.empty() && step.calls[0].op == Op::Register) {
      std::lock_guard lock(controller::ControllerTestAccess::esc_press_mutex(c()));
      EXPECT_FALSE(controller::ControllerTestAccess::esc_press(c()).last_event);
    }
  }
}

TEST_F(EffectsTest, EscHeldByAnotherProgramIsLoggedOnce) {
  shortcuts_->held_by_other = {kEsc};
  LogCapture log;
  handle(Toggle);
  handle(Toggle);
  EXPECT_EQ(shortcuts_->calls().size(), 1u) << "the flag stays set, so no second attempt";
  EXPECT_TRUE(log.contains("Esc を登録できません: "));
  locked([&] { EXPECT_TRUE(controller::ControllerTestAccess::esc_registered(c())); });
}

}  // namespace
}  // namespace parlowen::controller
