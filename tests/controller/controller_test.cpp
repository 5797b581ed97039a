// The message entry, the hotkey handler and the controller thread, on fake
// seams and a manual clock: nothing here waits for real time.

#include "controller/controller.h"

#include <memory>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_clock.h"
#include "fakes/fake_dictionary_access.h"
#include "fakes/fake_effect_runner.h"
#include "fakes/fake_event_sink.h"
#include "fakes/fake_history_access.h"
#include "fakes/fake_hotkey_access.h"
#include "fakes/fake_settings_access.h"
#include "fakes/fake_thread_spawner.h"
#include "fakes/fake_tray_refresher.h"
#include "fakes/fake_window_system.h"
#include "support/controller_access.h"
#include "support/test_dir.h"

namespace parlowen::controller {
namespace {

using namespace std::chrono_literals;
using parlowen::testing::FakeClock;
using parlowen::testing::LogCapture;
using enum MessageKind;
using A = ActionKind;

ControllerMessage msg(MessageKind kind, RecordingId id = 0) { return ControllerMessage::with_id(kind, id); }

class ControllerTest : public ::testing::Test {
 protected:
  ControllerTest() {
    home_ = home::new_home_state(history_, settings_, std::make_shared<parlowen::testing::FakeDictionaryAccess>());
    restart();
  }

  // A new controller on the same seams, everything back to its start.
  void restart() {
    controller_ = start_controller({effects_, windows_, events_, tray_, clock_, clock_, threads_}, home_, hotkey_,
                                   engine_ready_);
    controller_thread_ = threads_->take();  // the controller thread's body; run only where a test wants it
    engine_ready_->store(true);
    hotkey_->paused_flag = false;
    effects_->clear();
  }

  Controller& c() { return *controller_; }

  // Hands every queued channel message to the entry, as the controller thread would.
  std::vector<ControllerMessage> pump() {
    std::vector<ControllerMessage> handled;
    while (auto m = c().channel->try_receive()) {
      handled.push_back(*m);
      handle_controller_message(c(), *m);
    }
    return handled;
  }
  std::vector<ControllerMessage> queued() {
    std::vector<ControllerMessage> out;
    while (auto m = c().channel->try_receive()) out.push_back(*m);
    return out;
  }
  ControllerState state() {
    std::lock_guard lock(controller::ControllerTestAccess::state_mutex(c()));
    return controller::ControllerTestAccess::state(c());
  }
  void handle(std::initializer_list<ControllerMessage> messages) {
    for (const ControllerMessage& m : messages) handle_controller_message(c(), m);
  }
  void hotkey(bool released, std::chrono::milliseconds after = 0ms) {
    clock_->advance(after);
    handle_hotkey_event(c(), ShortcutKind::Hotkey, released);
  }

  const std::shared_ptr<parlowen::testing::FakeEffectRunner> effects_ = std::make_shared<parlowen::testing::FakeEffectRunner>();
  const std::shared_ptr<parlowen::testing::FakeWindowSystem> windows_ = std::make_shared<parlowen::testing::FakeWindowSystem>();
  const std::shared_ptr<parlowen::testing::FakeEventSink> events_ = std::make_shared<parlowen::testing::FakeEventSink>();
  const std::shared_ptr<parlowen::testing::FakeTrayRefresher> tray_ = std::make_shared<parlowen::testing::FakeTrayRefresher>();
  const std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  const std::shared_ptr<parlowen::testing::FakeThreadSpawner> threads_ = std::make_shared<parlowen::testing::FakeThreadSpawner>();
  const std::shared_ptr<parlowen::testing::FakeHotkeyAccess> hotkey_ = std::make_shared<parlowen::testing::FakeHotkeyAccess>();
  const std::shared_ptr<parlowen::testing::FakeSettingsAccess> settings_ = std::make_shared<parlowen::testing::FakeSettingsAccess>();
  const std::shared_ptr<parlowen::testing::FakeHistoryAccess> history_ = std::make_shared<parlowen::testing::FakeHistoryAccess>();
  const std::shared_ptr<std::atomic<bool>> engine_ready_ = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<home::HomeState> home_;
  std::shared_ptr<Controller> controller_;
  std::vector<std::function<void()>> controller_thread_;
};

// A start refused by a gate leaves the state alone; a stop always gets through.
TEST_F(ControllerTest, GatesStartsButNeverStops) {
  enum class Gate { Preparing, Updating, Paused };
  struct GateCase {
    const char* name;
    Gate gate;
    bool recording;  // a recording runs when the message arrives
    ControllerMessage message;
    std::vector<NoticeReason> notices;
    std::vector<ControllerAction> actions;
  };
  const GateCase cases[] = {
      {"preparing refuses toggle", Gate::Preparing, false, msg(Toggle), {NoticeReason::Preparing}, {}},
      {"preparing refuses hold press", Gate::Preparing, false, msg(HoldPressed), {NoticeReason::Preparing}, {}},
      {"preparing drops hold release silently", Gate::Preparing, true, ControllerMessage::hold_released(true), {}, {}},
      {"preparing still stops on toggle", Gate::Preparing, true, msg(Toggle), {NoticeReason::Preparing}, {}},
      {"preparing lets worker reports through", Gate::Preparing, true, msg(LimitReached, 1), {},
       {{A::FinishRecording, 1}}},
      {"updating refuses a start", Gate::Updating, false, msg(Toggle), {NoticeReason::Updating}, {}},
      {"updating lets a stop through", Gate::Updating, true, msg(Toggle), {}, {{A::FinishRecording, 1}}},
      {"paused ignores a start silently", Gate::Paused, false, msg(HoldPressed), {}, {}},
      {"paused lets a stop through", Gate::Paused, true, msg(Toggle), {}, {{A::FinishRecording, 1}}},
  };
  for (const GateCase& gc : cases) {
    SCOPED_TRACE(gc.name);
    restart();
    if (gc.recording) handle({msg(Toggle)});
    effects_->clear();
    const ControllerState before = state();

    switch (gc.gate) {
      case Gate::Preparing: engine_ready_->store(false); break;
      case Gate::Updating: set_update_pending(c(), true); break;
      case Gate::Paused: hotkey_->paused_flag = true; break;
    }
    handle({gc.message});

    EXPECT_EQ(effects_->notices(), gc.notices);
    EXPECT_EQ(effects_->actions(), gc.actions);
    if (gc.actions.empty()) {
      EXPECT_EQ(effects_->executions(), 0);
      // Preparing keeps the held key too: nothing reached the transition.
      EXPECT_EQ(state(), before);
    }
  }
}

TEST_F(ControllerTest, NotesTheForegroundWindowBeforeRefusingAStart) {
  engine_ready_->store(false);
  windows_->foreground = 42;
  handle({msg(Toggle)});
  EXPECT_EQ(c().paste_target(), 42u);
}

TEST_F(ControllerTest, ClearingTheUpdateWaitAllowsStartsAgain) {
  set_update_pending(c(), true);
  handle({msg(Toggle)});
  set_update_pending(c(), false);
  handle({msg(Toggle)});
  EXPECT_EQ(effects_->notices(), std::vector{NoticeReason::Updating});
  EXPECT_EQ(effects_->actions(), (std::vector<ControllerAction>{{A::StartRecording, 1}}));
}

TEST_F(ControllerTest, NotesALostMicrophoneBeforeTheRecordingFinishes) {
  handle({msg(Toggle), msg(Toggle), msg(Toggle)});  // recording 2 runs
  bool noted_in_time = false;
  effects_->on_action = [&](Controller& ctl, const ControllerAction& a) {
    if (a.kind == A::FinishRecording) noted_in_time = controller::ControllerTestAccess::lost_microphone(ctl).contains(a.id);
  };
  handle({msg(MicrophoneLost, 1), msg(MicrophoneLost, 2)});
  EXPECT_TRUE(noted_in_time);
  EXPECT_EQ(controller::ControllerTestAccess::lost_microphone(c()), (std::set<RecordingId>{2}));
}

// Two recordings whose texts come back in the wrong order are pasted in
// finish order, and the page hears of it only when recording or idleness changes.
TEST_F(ControllerTest, PastesOutOfOrderReportsInFinishOrderAndAnnouncesOnlyChanges) {
  struct Step {
    ControllerMessage message;
    std::vector<ControllerAction> actions;
    bool announced;
  };
  const Step steps[] = {
      {msg(Toggle), {{A::StartRecording, 1}}, true},
      {msg(Toggle), {{A::FinishRecording, 1}}, true},
      {msg(Toggle), {{A::StartRecording, 2}}, true},
      {msg(Toggle), {{A::FinishRecording, 2}}, true},
      {msg(ReadyToPaste, 2), {}, false},
      {msg(ReadyToPaste, 1), {{A::StartPaste, 1}}, false},
      {msg(PasteFinished, 1), {{A::StartPaste, 2}}, false},
      {msg(PasteFinished, 2), {}, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(to_text(s.message));
    effects_->clear();
    const std::size_t emitted = events_->count("home-updated");
    const int refreshed = tray_->refreshes;
    handle({s.message});
    EXPECT_EQ(effects_->actions(), s.actions);
    EXPECT_EQ(effects_->escape_syncs(), 1);
    EXPECT_EQ(effects_->pill_syncs(), 1);
    EXPECT_EQ(events_->count("home-updated") - emitted, s.announced ? 1u : 0u);
    EXPECT_EQ(tray_->refreshes - refreshed, s.announced ? 1 : 0);
  }
  EXPECT_EQ(events_->events().front().window, "main");
  EXPECT_TRUE(events_->events().front().payload.is_null());
}

TEST_F(ControllerTest, RefreshesTheTrayEvenWhenTheAnnouncementFails) {
  events_->failure = "window gone";
  LogCapture log;
  handle({msg(Toggle)});
  EXPECT_EQ(log.lines(), std::vector<std::string>{"ホームへ更新を知らせられません: window gone"});
  EXPECT_EQ(tray_->refreshes, 1);
}

struct KeyEvent {
  int after_ms;
  ShortcutKind key;
  bool released;
};
struct HotkeyCase {
  const char* name;
  home::HotkeyMode mode;
  std::vector<KeyEvent> events;
  std::vector<ControllerMessage> want;
};

TEST_F(ControllerTest, HotkeyTiming) {
  using home::HotkeyMode;
  constexpr auto H = ShortcutKind::Hotkey;
  constexpr auto E = ShortcutKind::Escape;
  auto repeats = [](ShortcutKind key, int every, int count) {
    return std::vector<KeyEvent>(count, KeyEvent{every, key, false});
  };
  auto join = [](std::initializer_list<std::vector<KeyEvent>> parts) {
    std::vector<KeyEvent> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const HotkeyCase cases[] = {
      {"toggle: repeats and release send nothing", HotkeyMode::Toggle,
       join({{{0, H, false}}, repeats(H, 30, 40), {{30, H, true}, {100, H, false}}}),
       {msg(Toggle), msg(Toggle)}},
      {"hold 250 ms is too short", HotkeyMode::Hold, {{0, H, false}, {250, H, true}},
       {msg(HoldPressed), ControllerMessage::hold_released(false)}},
      {"hold 300 ms is long enough", HotkeyMode::Hold, {{0, H, false}, {300, H, true}},
       {msg(HoldPressed), ControllerMessage::hold_released(true)}},
      {"hold length counts from the first press, not the repeats", HotkeyMode::Hold,
       join({{{0, H, false}}, repeats(H, 30, 9), {{30, H, true}}}),
       {msg(HoldPressed), ControllerMessage::hold_released(true)}},
      {"a press 2 s after the last event is a new one", HotkeyMode::Toggle,
       {{0, H, false}, {1999, H, false}, {1999, H, false}, {2000, H, false}},
       {msg(Toggle), msg(Toggle)}},
      {"release without a press sends nothing", HotkeyMode::Hold, {{0, H, true}}, {}},
      {"Esc: one message per press", HotkeyMode::Toggle,
       join({{{0, E, false}}, repeats(E, 30, 10), {{30, E, true}, {10, E, false}, {10, E, true}}}),
       {msg(Escape), msg(Escape)}},
      {"other shortcuts are ignored", HotkeyMode::Toggle,
       {{0, ShortcutKind::Other, false}, {10, ShortcutKind::Other, true}}, {}},
  };
  for (const HotkeyCase& hc : cases) {
    SCOPED_TRACE(hc.name);
    reset_hotkey_press(c());
    {
      std::lock_guard lock(controller::ControllerTestAccess::esc_press_mutex(c()));
      controller::ControllerTestAccess::esc_press(c()) = {};
    }
    settings_->set_hotkey_mode(hc.mode);
    for (const KeyEvent& e : hc.events) {
      clock_->advance(std::chrono::milliseconds(e.after_ms));
      on_global_shortcut(controller_, e.key, e.released);
    }
    EXPECT_EQ(queued(), hc.want);
  }
}

// Switching the setting from hold to toggle while a hold recording runs: a
// further press (2 s after the last event, so not a repeat) stays a hold press.
TEST_F(ControllerTest, ARecordingKeepsTheModeItStartedIn) {
  settings_->set_hotkey_mode(home::HotkeyMode::Hold);
  hotkey(false);
  EXPECT_EQ(pump(), std::vector{msg(HoldPressed)});
  settings_->set_hotkey_mode(home::HotkeyMode::Toggle);

  hotkey(false, 2500ms);
  EXPECT_EQ(pump(), std::vector{msg(HoldPressed)});  // a Toggle would have stopped the recording
  EXPECT_EQ(state().recording, 1u);
  hotkey(true, 400ms);
  EXPECT_EQ(pump(), std::vector{ControllerMessage::hold_released(true)});
  EXPECT_FALSE(state().recording);

  hotkey(false, 100ms);  // nothing records: the new setting applies
  EXPECT_EQ(pump(), std::vector{msg(Toggle)});
}

TEST_F(ControllerTest, EscDiscardsARecordingAndLaterDropsWaitingTexts) {
  auto esc = [&] {
    clock_->advance(3s);
    handle_hotkey_event(c(), ShortcutKind::Escape, false);
    handle_hotkey_event(c(), ShortcutKind::Escape, true);
    pump();
  };
  handle({msg(Toggle)});
  esc();
  EXPECT_EQ(effects_->actions().back(), (ControllerAction{A::DiscardRecording, 1}));
  handle({msg(Toggle), msg(Toggle), msg(Toggle), msg(Toggle)});  // recordings 2 and 3 finish
  handle({msg(ReadyToPaste, 3)});                                // waits behind 2
  effects_->clear();
  esc();
  handle({msg(ReadyToPaste, 2)});
  EXPECT_EQ(effects_->actions(),
            (std::vector<ControllerAction>{{A::DropEscapedJob, 3}, {A::DropEscapedJob, 2}}));
  EXPECT_TRUE(is_idle(c()));
}

TEST_F(ControllerTest, FlushesPromptsOnlyWhenIdle) {
  EXPECT_TRUE(flush_prompts_if_idle(c()));
  handle({msg(Toggle)});
  EXPECT_FALSE(flush_prompts_if_idle(c()));
  handle({msg(Toggle)});
  EXPECT_FALSE(flush_prompts_if_idle(c()));  // a job waits
  handle({msg(NoSpeechDetected, 1)});
  EXPECT_TRUE(flush_prompts_if_idle(c()));
  EXPECT_EQ(effects_->flushes(), 2);
}

// A worker that cannot start reports its failure, so the queue moves on.
TEST_F(ControllerTest, AWorkerThatCannotStartDoesNotBlockTheQueue) {
  effects_->on_action = [&](Controller& ctl, const ControllerAction& a) {
    if (a.kind == A::FinishRecording || a.kind == A::StartPaste) (void)start_worker(ctl, a, [] {});
  };
  handle({msg(Toggle), msg(Toggle), msg(Toggle), msg(Toggle)});  // jobs 1 and 2, workers started
  handle({msg(ReadyToPaste, 1), msg(ReadyToPaste, 2)});          // job 1 pastes, 2 waits
  EXPECT_EQ(threads_->take().size(), 3u);

  threads_->refuse = true;
  handle({msg(PasteFinished, 1)});  // StartPaste(2) cannot start its thread
  threads_->refuse = false;
  EXPECT_EQ(pump(), std::vector{msg(PasteFailed, 2)});
  EXPECT_TRUE(is_idle(c()));

  threads_->refuse = true;
  handle({msg(Toggle), msg(Toggle)});  // FinishRecording(3): no post-recording thread
  threads_->refuse = false;
  EXPECT_EQ(pump(), std::vector{msg(RecognitionFailed, 3)});
  EXPECT_TRUE(is_idle(c()));
}

TEST_F(ControllerTest, ControllerThreadHandlesTheChannelInOrder) {
  ASSERT_EQ(controller_thread_.size(), 1u);
  send_controller_message(c(), msg(Toggle));
  send_controller_message(c(), msg(StopRequested, 1));
  c().channel->close();
  controller_thread_.front()();  // drains what was queued, then ends
  EXPECT_EQ(effects_->actions(),
            (std::vector<ControllerAction>{{A::StartRecording, 1}, {A::FinishRecording, 1}}));
}

// A fault while one message is handled ends that message's work, not the
// controller: the capture is discarded, waiting jobs end with one notice, and
// the next hotkey press through the controller thread starts a recording.
TEST_F(ControllerTest, AFaultBringsTheControllerBackToIdleAndTheNextMessageIsHandled) {
  struct FaultCase {
    const char* name;
    std::vector<ControllerMessage> before;  // handled before the faulting Toggle
    NoticeReason notice;
  };
  const FaultCase cases[] = {
      {"a lone recording", {}, NoticeReason::RecognitionFailed},
      {"a job recognising", {msg(Toggle), msg(Toggle)}, NoticeReason::RecognitionFailed},
      {"a job pasting and one recognising",
       {msg(Toggle), msg(Toggle), msg(ReadyToPaste, 1), msg(Toggle), msg(Toggle)},
       NoticeReason::PasteFailed},
  };
  for (const FaultCase& k : cases) {
    SCOPED_TRACE(k.name);
    effects_->on_action = nullptr;
    restart();
    for (const ControllerMessage& m : k.before) handle({m});
    if (const auto jobs = state().jobs; !jobs.empty())
      c().keep_prepared(jobs.front().id, PreparedText{1, 7, "貼る文", {}, 0});
    const RecordingId faulting = state().last_id + 1;
    effects_->clear();
    effects_->on_action = [&](Controller&, const ControllerAction& a) {
      if (a == ControllerAction{A::StartRecording, faulting}) throw std::logic_error("壊れた");
    };

    LogCapture log;
    send_controller_message(c(), msg(Toggle));  // faults
    send_controller_message(c(), msg(Toggle));  // the user's next press
    c().channel->close();
    controller_thread_.front()();

    EXPECT_EQ(effects_->actions(), (std::vector<ControllerAction>{{A::StartRecording, faulting},
                                                                   {A::DiscardRecording, faulting},
                                                                   {A::StartRecording, faulting + 1}}));
    EXPECT_EQ(effects_->notices(), std::vector{k.notice});
    EXPECT_EQ(state().recording, faulting + 1);
    EXPECT_TRUE(state().jobs.empty());
    EXPECT_TRUE(ControllerTestAccess::prepared(c()).empty());
    EXPECT_TRUE(log.contains("Toggle の処理中に異常が起きたので、待機状態に戻します: 壊れた")) << log.lines().size();
    EXPECT_GE(events_->count("home-updated"), 1u);
    // A late report of a dropped job changes nothing.
    handle({msg(PasteFinished, 1), msg(ReadyToPaste, 2)});
    EXPECT_EQ(state().recording, faulting + 1);
    EXPECT_TRUE(state().jobs.empty());
  }
}

// A fault after the effects have run (here the home screen's announcement)
// leaves the started work alone: the recording goes on and the next press
// stops it.
TEST_F(ControllerTest, AFaultAfterTheEffectsKeepsTheWorkAndTheNextMessageIsHandled) {
  events_->throwing_event = "home-updated";
  LogCapture log;
  send_controller_message(c(), msg(Toggle));
  send_controller_message(c(), msg(Toggle));
  c().channel->close();
  controller_thread_.front()();
  EXPECT_EQ(effects_->actions(), (std::vector<ControllerAction>{{A::StartRecording, 1}, {A::FinishRecording, 1}}));
  EXPECT_TRUE(effects_->notices().empty());
  EXPECT_TRUE(log.contains("Toggle の処理の終わりに異常が起きました"));
  EXPECT_EQ(state().jobs, (std::vector<DictationJob>{{1, JobStage::Recognizing, false}}));
}

TEST_F(ControllerTest, ControllerThreadEndsWhenTheControllerIsGone) {
  send_controller_message(c(), msg(Toggle));
  std::function<void()> body = std::move(controller_thread_.front());
  controller_.reset();
  body();  // returns without handling anything
  EXPECT_EQ(effects_->executions(), 0);
}

TEST(StartController, FailsWhenItsThreadCannotStart) {
  auto threads = std::make_shared<parlowen::testing::FakeThreadSpawner>();
  threads->refuse = true;
  auto clock = std::make_shared<FakeClock>();
  auto home = home::new_home_state(std::make_shared<parlowen::testing::FakeHistoryAccess>(),
                                   std::make_shared<parlowen::testing::FakeSettingsAccess>(),
                                   std::make_shared<parlowen::testing::FakeDictionaryAccess>());
  EXPECT_THROW((void)start_controller({std::make_shared<parlowen::testing::FakeEffectRunner>(),
                                       std::make_shared<parlowen::testing::FakeWindowSystem>(),
                                       std::make_shared<parlowen::testing::FakeEventSink>(),
                                       std::make_shared<parlowen::testing::FakeTrayRefresher>(), clock, clock,
                                       threads},
                                      home, std::make_shared<parlowen::testing::FakeHotkeyAccess>(),
                                      std::make_shared<std::atomic<bool>>(true)),
               std::runtime_error);
}

}  // namespace
}  // namespace parlowen::controller

namespace parlowen::controller {
namespace {

// The real controller thread beside direct calls from other threads: every
// hotkey press is handled exactly once and nothing deadlocks.
TEST(ControllerThreads, ChannelAndDirectCallsInterleave) {
  auto effects = std::make_shared<parlowen::testing::FakeEffectRunner>();
  std::atomic<int> finished{0};
  effects->on_action = [&](Controller&, const ControllerAction& a) {
    if (a.kind == ActionKind::FinishRecording) ++finished;
  };
  auto clock = std::make_shared<FakeClock>();
  auto home = home::new_home_state(std::make_shared<parlowen::testing::FakeHistoryAccess>(),
                                   std::make_shared<parlowen::testing::FakeSettingsAccess>(),
                                   std::make_shared<parlowen::testing::FakeDictionaryAccess>());
  auto controller = start_controller(
      {effects, std::make_shared<parlowen::testing::FakeWindowSystem>(),
       std::make_shared<parlowen::testing::FakeEventSink>(), std::make_shared<parlowen::testing::FakeTrayRefresher>(),
       clock, clock, system_thread_spawner()},
      home, std::make_shared<parlowen::testing::FakeHotkeyAccess>(), std::make_shared<std::atomic<bool>>(true));

  constexpr int kPresses = 200;
  std::thread keys([&] {
    for (int i = 0; i < kPresses; ++i) {
      clock->advance(3s);
      handle_hotkey_event(*controller, ShortcutKind::Hotkey, false);
      handle_hotkey_event(*controller, ShortcutKind::Hotkey, true);
    }
  });
  std::thread installer([&] {
    for (int i = 0; i < kPresses; ++i) {
      (void)flush_prompts_if_idle(*controller);
      set_update_pending(*controller, false);
    }
  });
  std::thread workers([&] {
    for (RecordingId id = 1; id <= kPresses / 2; ++id) {
      handle_controller_message(*controller, ControllerMessage::with_id(MessageKind::ReadyToPaste, id));
      handle_controller_message(*controller, ControllerMessage::with_id(MessageKind::PasteFinished, id));
    }
  });
  keys.join();
  installer.join();
  workers.join();

  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (finished < kPresses / 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(finished, kPresses / 2);
  EXPECT_FALSE(is_recording(*controller));
}

}  // namespace
}  // namespace parlowen::controller
