#pragma once
// A controller wired to the real effect runner, with every seam faked and a
// manual clock, for the tests of the runner and of the pill. Worker bodies
// are kept by the fake spawner; `spawned()` hands a test the bodies the last
// steps started, so it runs exactly the ones it means to (a level meter run
// before its stop flag is set would never end).

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "controller/controller.h"
#include "controller/effect_runner.h"
#include "fakes/fake_capture_starter.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_cue_player.h"
#include "fakes/fake_dictionary_access.h"
#include "fakes/fake_event_sink.h"
#include "fakes/fake_global_shortcuts.h"
#include "fakes/fake_history_access.h"
#include "fakes/fake_hotkey_access.h"
#include "fakes/fake_paste_job.h"
#include "fakes/fake_pill_window.h"
#include "fakes/fake_post_recording_pipeline.h"
#include "fakes/fake_prompt_host.h"
#include "fakes/fake_settings_access.h"
#include "fakes/fake_speech_hooks.h"
#include "fakes/fake_thread_spawner.h"
#include "fakes/fake_tray_refresher.h"
#include "fakes/fake_window_system.h"
#include "pill/pill_state.h"
#include "support/test_dir.h"

namespace parlowen::controller {

// Forwards to a FakeEventSink and lets a test act on an event as it is sent.
class HookedEventSink final : public EventSink {
 public:
  std::expected<void, std::string> emit_to(std::string_view window, std::string_view name,
                                           const nlohmann::ordered_json& payload) override {
    auto result = inner.emit_to(window, name, payload);
    if (on_emit) on_emit(name, payload);
    return result;
  }
  parlowen::testing::FakeEventSink inner;
  std::function<void(std::string_view, const nlohmann::ordered_json&)> on_emit;
};

// The WAV image address play_cue uses for `cue`: the fake player records addresses.
inline const std::uint8_t* cue_image(sound::CueSound cue) {
  parlowen::testing::FakeCuePlayer player;
  sound::play_cue(player, cue);
  return player.played().at(0);
}

// One controller and its fakes. Tests with a table build a fresh world per row.
class EffectsWorld {
 public:
  static constexpr pill::Monitor kPrimary{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0};

  EffectsWorld() {
    home_ = home::new_home_state(history_, settings_, std::make_shared<parlowen::testing::FakeDictionaryAccess>());
    runner_ = std::make_shared<DictationEffects>(EffectServices{captures_, speech_, shortcuts_, pipeline_, paste_});
    controller_ = start_controller(
        {runner_, windows_, events_, tray_, clock_, clock_, threads_, pill_, cues_, prompts_}, home_, hotkey_,
        engine_ready_);
    (void)threads_->take();  // the controller thread: tests hand messages to the entry themselves
    pill_->primary = kPrimary;
    pill_->monitor_list = {kPrimary};
  }

  // Kept bodies hold the controller; dropping them here breaks that cycle.
  ~EffectsWorld() { (void)threads_->take(); }
  EffectsWorld(const EffectsWorld&) = delete;
  EffectsWorld& operator=(const EffectsWorld&) = delete;

  Controller& c() { return *controller_; }

  void handle(const ControllerMessage& m) { handle_controller_message(c(), m); }
  void handle(MessageKind kind, RecordingId id = 0) { handle(ControllerMessage::with_id(kind, id)); }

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

  // Worker bodies started since the last call, oldest first.
  std::vector<std::function<void()>> spawned() { return threads_->take(); }

  template <typename F>
  decltype(auto) locked(F&& f) {
    std::lock_guard lock(c().state_mutex);
    return std::forward<F>(f)();
  }

  std::vector<const std::uint8_t*> cues_played() const { return cues_->played(); }
  std::vector<nlohmann::ordered_json> pill_states() const {
    std::vector<nlohmann::ordered_json> out;
    for (const auto& e : events_->inner.events())
      if (e.name == "pill-state") out.push_back(e.payload);
    return out;
  }
  std::size_t home_updates() const { return events_->inner.count("home-updated"); }

  const std::shared_ptr<parlowen::testing::FakeCaptureStarter> captures_ =
      std::make_shared<parlowen::testing::FakeCaptureStarter>();
  const std::shared_ptr<parlowen::testing::FakeSpeechHooks> speech_ =
      std::make_shared<parlowen::testing::FakeSpeechHooks>();
  const std::shared_ptr<parlowen::testing::FakeGlobalShortcuts> shortcuts_ =
      std::make_shared<parlowen::testing::FakeGlobalShortcuts>();
  const std::shared_ptr<parlowen::testing::FakePostRecordingPipeline> pipeline_ =
      std::make_shared<parlowen::testing::FakePostRecordingPipeline>();
  const std::shared_ptr<parlowen::testing::FakePasteJob> paste_ = std::make_shared<parlowen::testing::FakePasteJob>();
  const std::shared_ptr<parlowen::testing::FakeWindowSystem> windows_ =
      std::make_shared<parlowen::testing::FakeWindowSystem>();
  const std::shared_ptr<HookedEventSink> events_ = std::make_shared<HookedEventSink>();
  const std::shared_ptr<parlowen::testing::FakeTrayRefresher> tray_ =
      std::make_shared<parlowen::testing::FakeTrayRefresher>();
  const std::shared_ptr<parlowen::testing::FakeClock> clock_ = std::make_shared<parlowen::testing::FakeClock>();
  const std::shared_ptr<parlowen::testing::FakeThreadSpawner> threads_ =
      std::make_shared<parlowen::testing::FakeThreadSpawner>();
  const std::shared_ptr<parlowen::testing::FakePillWindow> pill_ =
      std::make_shared<parlowen::testing::FakePillWindow>();
  const std::shared_ptr<parlowen::testing::FakeCuePlayer> cues_ = std::make_shared<parlowen::testing::FakeCuePlayer>();
  const std::shared_ptr<parlowen::testing::FakePromptHost> prompts_ =
      std::make_shared<parlowen::testing::FakePromptHost>();
  const std::shared_ptr<parlowen::testing::FakeHotkeyAccess> hotkey_ =
      std::make_shared<parlowen::testing::FakeHotkeyAccess>();
  const std::shared_ptr<parlowen::testing::FakeSettingsAccess> settings_ =
      std::make_shared<parlowen::testing::FakeSettingsAccess>();
  const std::shared_ptr<parlowen::testing::FakeHistoryAccess> history_ =
      std::make_shared<parlowen::testing::FakeHistoryAccess>();
  const std::shared_ptr<std::atomic<bool>> engine_ready_ = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<home::HomeState> home_;
  std::shared_ptr<DictationEffects> runner_;
  std::shared_ptr<Controller> controller_;
};

class EffectsTest : public ::testing::Test, protected EffectsWorld {};

}  // namespace parlowen::controller
