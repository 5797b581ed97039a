#pragma once
// A controller wired to the real effect runner, post-recording pipeline,
// paste job and edit prompts, with every outside seam faked and a manual
// clock. Worker bodies are kept by the fake spawner and run by the test.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "controller/controller.h"
#include "controller/edit_prompts.h"
#include "controller/effect_runner.h"
#include "controller/paste_job.h"
#include "fakes/fake_capture_starter.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_cue_player.h"
#include "fakes/fake_dictation_stores.h"
#include "fakes/fake_dictionary_access.h"
#include "fakes/fake_event_sink.h"
#include "fakes/fake_field_reader.h"
#include "fakes/fake_formatter.h"
#include "fakes/fake_global_shortcuts.h"
#include "fakes/fake_history_access.h"
#include "fakes/fake_hotkey_access.h"
#include "fakes/fake_llm_provider.h"
#include "fakes/fake_paste_sequences.h"
#include "fakes/fake_pill_window.h"
#include "fakes/fake_settings_access.h"
#include "fakes/fake_speech_gate.h"
#include "fakes/fake_speech_hooks.h"
#include "fakes/fake_speech_recognizer.h"
#include "fakes/fake_thread_spawner.h"
#include "fakes/fake_tray_refresher.h"
#include "fakes/fake_window_system.h"
#include "pipeline/post_recording.h"
#include "sound/cue_sounds.h"
#include "support/test_dir.h"

namespace parlowen::pipeline {

using namespace parlowen::controller;  // NOLINT: the tests speak the controller's language
namespace fk = parlowen::testing;
using parlowen::testing::LogCapture;

class DictationWorld {
 public:
  static constexpr pill::Monitor kPrimary{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0};

  DictationWorld() {
    home_ = home::new_home_state(history_, settings_, std::make_shared<fk::FakeDictionaryAccess>());
    prompts_ = std::make_shared<EditPrompts>(stores_, [this]() -> std::expected<std::unique_ptr<field_reader::FieldReader>,
                                                                                 field_reader::FieldReaderError> {
      if (!next_reader_) return std::unexpected(field_reader::FieldReaderError::Unavailable);
      return std::unique_ptr<field_reader::FieldReader>(std::move(next_reader_));
    });
    paste_ = std::make_shared<DictationPasteJob>(sequences_, prompts_);
    pipeline_ = std::make_shared<DictationPipeline>(
        PipelineContext{recognizer_, gate_, stores_, rules_, home_->llm_failure_count, LlmPart{llm_, Millis{5000}}});
    runner_ = std::make_shared<DictationEffects>(EffectServices{captures_, speech_, shortcuts_, pipeline_, paste_});
    controller_ = start_controller({runner_, windows_, events_, tray_, clock_, clock_, threads_, pill_, cues_, prompts_},
                                   home_, hotkey_, engine_ready_);
    (void)threads_->take();  // the controller thread: tests call the entry themselves
    pill_->primary = kPrimary;
    pill_->monitor_list = {kPrimary};
  }
  ~DictationWorld() { (void)threads_->take(); }
  DictationWorld(const DictationWorld&) = delete;
  DictationWorld& operator=(const DictationWorld&) = delete;

  Controller& c() { return *controller_; }

  template <typename F>
  decltype(auto) locked(F&& f) {
    std::lock_guard lock(c().state_mutex);
    return std::forward<F>(f)();
  }

  // Puts a job for `id` in the queue at `stage`, as the transition would have.
  void add_job(RecordingId id, JobStage stage) {
    locked([&] { c().state.jobs.push_back({id, stage, false}); });
  }

  // Worker bodies started since the last call, oldest first.
  std::vector<std::function<void()>> spawned() { return threads_->take(); }

  // The ids of the queued paste jobs that the runner started (bodies not run).
  std::size_t home_updates() const { return events_->count("home-updated"); }
  std::vector<nlohmann::ordered_json> pill_states() const {
    std::vector<nlohmann::ordered_json> out;
    for (const auto& e : events_->events())
      if (e.name == "pill-state") out.push_back(e.payload);
    return out;
  }
  std::vector<std::string> notices() const {
    std::vector<std::string> out;
    for (const auto& s : pill_states())
      if (s.value("kind", "") == "notice") out.push_back(s.value("reason", ""));
    return out;
  }
  std::size_t done_cues() const {
    fk::FakeCuePlayer probe;
    sound::play_cue(probe, sound::CueSound::Done);
    std::size_t n = 0;
    for (const auto* image : cues_->played()) n += image == probe.played().at(0);
    return n;
  }

  const std::shared_ptr<fk::FakeCaptureStarter> captures_ = std::make_shared<fk::FakeCaptureStarter>();
  const std::shared_ptr<fk::FakeSpeechHooks> speech_ = std::make_shared<fk::FakeSpeechHooks>();
  const std::shared_ptr<fk::FakeGlobalShortcuts> shortcuts_ = std::make_shared<fk::FakeGlobalShortcuts>();
  const std::shared_ptr<fk::FakeWindowSystem> windows_ = std::make_shared<fk::FakeWindowSystem>();
  const std::shared_ptr<fk::FakeEventSink> events_ = std::make_shared<fk::FakeEventSink>();
  const std::shared_ptr<fk::FakeTrayRefresher> tray_ = std::make_shared<fk::FakeTrayRefresher>();
  const std::shared_ptr<fk::FakeClock> clock_ = std::make_shared<fk::FakeClock>();
  const std::shared_ptr<fk::FakeThreadSpawner> threads_ = std::make_shared<fk::FakeThreadSpawner>();
  const std::shared_ptr<fk::FakePillWindow> pill_ = std::make_shared<fk::FakePillWindow>();
  const std::shared_ptr<fk::FakeCuePlayer> cues_ = std::make_shared<fk::FakeCuePlayer>();
  const std::shared_ptr<fk::FakeHotkeyAccess> hotkey_ = std::make_shared<fk::FakeHotkeyAccess>();
  const std::shared_ptr<fk::FakeSettingsAccess> settings_ = std::make_shared<fk::FakeSettingsAccess>();
  const std::shared_ptr<fk::FakeHistoryAccess> history_ = std::make_shared<fk::FakeHistoryAccess>();
  const std::shared_ptr<fk::FakeDictationStores> stores_ = std::make_shared<fk::FakeDictationStores>();
  const std::shared_ptr<fk::FakePasteSequences> sequences_ = std::make_shared<fk::FakePasteSequences>();
  const std::shared_ptr<fk::FakeSpeechRecognizer> recognizer_ = std::make_shared<fk::FakeSpeechRecognizer>();
  const std::shared_ptr<fk::FakeSpeechGate> gate_ = std::make_shared<fk::FakeSpeechGate>();
  const std::shared_ptr<fk::FakeLlmProvider> llm_ = std::make_shared<fk::FakeLlmProvider>();
  // Rule formatting that appends "。" to every text.
  const std::shared_ptr<fk::FakeFormatter> rules_ = std::make_shared<fk::FakeFormatter>(
      [](std::string_view text) -> std::expected<formatting::FormatResult, formatting::FormatError> {
        return formatting::FormatResult{std::string(text) + "。", {}, formatting::FormatStatus::Formatted};
      });
  const std::shared_ptr<std::atomic<bool>> engine_ready_ = std::make_shared<std::atomic<bool>>(true);
  std::unique_ptr<fk::FakeFieldReader> next_reader_;  // handed to the next watch; none: the reader fails
  std::shared_ptr<home::HomeState> home_;
  std::shared_ptr<EditPrompts> prompts_;
  std::shared_ptr<DictationPasteJob> paste_;
  std::shared_ptr<DictationPipeline> pipeline_;
  std::shared_ptr<DictationEffects> runner_;
  std::shared_ptr<Controller> controller_;
};

}  // namespace parlowen::pipeline
