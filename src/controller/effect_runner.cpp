// The dictation effect runner: what the actions of one message do.
//
// Threads and locks: every entry runs with the controller's dispatch lock
// held (see effect_runner.h). The state lock is taken only around reads and
// writes of the controller's fields, never around a capture start, a cue, a
// window call, an event, the tray or a worker start; the target lock is taken
// alone.
#include "controller/effect_runner.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "audio/level_meter.h"
#include "common/log.h"
#include "common/trace.h"
#include "controller/controller.h"
#include "controller/pill.h"
#include "hotkey/accelerator.h"

namespace parlowen::controller {
namespace {

constexpr Millis kPlainCaptureDelay{300};
constexpr Millis kAudioTail{200};
constexpr std::uint32_t kMinSilenceMs = 1000;
constexpr std::uint32_t kMaxSilenceMs = 3000;
constexpr hotkey::Shortcut kEscape{0, hotkey::Key::Escape};

// Turns a recording's capture reports into controller messages. Holds the
// controller weakly: reports after it is gone are dropped.
class ControllerCaptureListener final : public audio::CaptureListener {
 public:
  explicit ControllerCaptureListener(std::weak_ptr<Controller> controller) : controller_(std::move(controller)) {}
  void limit_reached(std::uint64_t id) override { send(MessageKind::LimitReached, id); }
  void microphone_lost(std::uint64_t id) override { send(MessageKind::MicrophoneLost, id); }

 private:
  void send(MessageKind kind, std::uint64_t id) const {
    if (const auto c = controller_.lock()) send_controller_message(*c, ControllerMessage::with_id(kind, id));
  }
  const std::weak_ptr<Controller> controller_;
};

StopFlag new_stop_flag() { return std::make_shared<std::atomic<bool>>(false); }

std::int64_t unix_ms_or_zero(const Clock& clock) { return std::max<std::int64_t>(clock.unix_ms(), 0); }

}  // namespace

DictationEffects::DictationEffects(EffectServices services) : services_(std::move(services)) {
  if (!services_.captures || !services_.stores || !services_.speech || !services_.shortcuts || !services_.post_recording ||
      !services_.paste)
    throw std::invalid_argument("DictationEffects needs every service");
}

void DictationEffects::execute_actions(Controller& c, std::span<const ControllerAction> actions) {
  if (std::ranges::any_of(actions, [](const ControllerAction& a) { return a.kind == ActionKind::FinishRecording; }))
    c.home->settings().mark_first_run_guide_shown();
  for (const ControllerAction& action : actions) {
    switch (action.kind) {
      case ActionKind::StartRecording: start_recording(c, action.id); break;
      case ActionKind::FinishRecording: finish_recording(c, action); break;
      case ActionKind::DiscardRecording: discard_recording(c); break;
      case ActionKind::StartPaste: start_paste(c, action); break;
      case ActionKind::DropEscapedJob: drop_escaped_job(c, action.id); break;
    }
  }
}

void DictationEffects::start_recording(Controller& c, RecordingId id) {
  trace_step("capture-start", id);
  flush_prompts(c);
  const settings::Settings settings = c.home->settings().settings_snapshot();
  sync_escape_shortcut(c);

  auto listener = std::make_shared<ControllerCaptureListener>(c.weak_from_this());
  const audio::CaptureTarget target{listener, id};
  auto capture = [&]() -> std::expected<audio::CaptureHandle, audio::RecorderError> {
    auto echo = services_.captures->start_with_echo_cancel(settings.microphone_name, target);
    if (echo) {
      if (settings.sound_enabled) play_controller_cue(c, sound::CueSound::Start);
      return echo;
    }
    log_fmt("エコー除去なしで録音します: {}", audio::display_text(echo.error()));
    // The cue plays before the plain capture opens: without the canceller it
    // would otherwise be recorded.
    if (settings.sound_enabled) {
      play_controller_cue(c, sound::CueSound::Start);
      c.services.clock->sleep_for(kPlainCaptureDelay);
    }
    return services_.captures->start_plain(settings.microphone_name, target);
  }();

  if (!capture) {
    log_fmt("録音を始められません: {}", audio::display_text(capture.error()));
    c.home->microphone_unavailable.store(true);
    c.note_home_changed();
    c.services.tray->refresh_tray(false);
    controller::show_notice(c, pill::PillState::notice(notice_reason_text(NoticeReason::RecorderUnavailable)));
    execute_actions(c, c.apply_transition(ControllerMessage::with_id(MessageKind::RecorderFailed, id)));
    return;
  }

  trace_step("capture-started", id);
  RunningCapture running(std::move(*capture), listener);
  const std::shared_ptr<audio::RecordingStore> buffer = running.capture.buffer();
  const std::shared_ptr<Clock> clock = c.services.clock;
  // A watcher that cannot be started leaves the recording without it; the
  // recording itself goes on.
  if (settings.auto_stop_enabled) {
    const std::chrono::milliseconds silence(
        std::clamp(settings.auto_stop_silence_ms, kMinSilenceMs, kMaxSilenceMs));
    running.auto_stop_stop = new_stop_flag();
    if (!c.services.threads->spawn([speech = services_.speech, weak = c.weak_from_this(), id,
                                    stop = running.auto_stop_stop, buffer, silence] {
          speech->run_auto_stop(id, *stop, buffer, silence, [weak, id] {
            if (const auto controller = weak.lock())
              send_controller_message(*controller, ControllerMessage::with_id(MessageKind::SilenceDetected, id));
          });
        }))
      log_line("自動停止の監視を始められません");
  }

  if (c.home->microphone_unavailable.exchange(false)) c.note_home_changed();

  running.level_meter_stop = new_stop_flag();
  if (!c.services.threads->spawn([events = c.services.events, buffer, stop = running.level_meter_stop, id, clock] {
        audio::level_meter_thread(
            [&events](std::uint64_t recording_id, float level) { emit_pill_level(*events, recording_id, level); },
            buffer, stop, id, *clock);
      }))
    log_line("音量表示を始められません");
  running.watchdog_stop = new_stop_flag();
  if (!c.services.threads->spawn([stop = running.watchdog_stop, buffer, target, clock] {
        audio::microphone_watchdog_thread(stop, buffer, target, *clock);
      }))
    log_line("マイクの見張りを始められません");

  services_.speech->update_term_hints(settings.dictionary_enabled);
  running.early = services_.speech->start_early_recognition(buffer);

  // A capture that was never handed on is closed here, outside the lock.
  (void)c.keep_capture(std::move(running));

  const auto started_at_ms = static_cast<std::uint64_t>(unix_ms_or_zero(*clock));
  place_pill(c, pill::PillState::recording(id, started_at_ms));
  trace_step("pill-placed", id);
}

void DictationEffects::finish_recording(Controller& c, const ControllerAction& action) {
  trace_step("finish", action.id);
  const WindowHandle window = c.services.windows->foreground_window();
  const std::optional<WindowHandle> target = window == 0 ? std::nullopt : std::optional<WindowHandle>(window);
  c.set_paste_target(target);
  const SteadyTime finished_at = c.services.clock->now();
  auto capture = std::make_shared<std::optional<RunningCapture>>(c.take_capture());
  // When no thread starts, dropping the body closes the capture and its
  // watchers, and start_worker queues RecognitionFailed for the job.
  (void)start_worker(c, action, [this, controller = c.shared_from_this(), id = action.id, target, finished_at,
                                 capture] {
    stop_and_hand_on(controller, id, target, finished_at, std::move(*capture));
  });
}

void DictationEffects::stop_and_hand_on(const std::shared_ptr<Controller>& controller, RecordingId id,
                                        std::optional<WindowHandle> target, SteadyTime finished_at,
                                        std::optional<RunningCapture> capture) {
  Controller& c = *controller;
  PostRecordingInput input{.id = id, .target = target, .finished_at = finished_at, .samples = {}, .early = nullptr};
  try {
    if (capture) {
      c.services.clock->sleep_for(kAudioTail);
      trace_step("tail-end", id);
      StoppedCapture stopped = std::move(*capture).stop();
      trace_step("capture-stopped", id);
      input.samples = std::move(stopped.samples);
      input.early = std::move(stopped.early);
    }
    if (c.home->settings().settings_snapshot().sound_enabled) play_controller_cue(c, sound::CueSound::Stop);
  } catch (...) {
    log_line("録音の停止が異常終了しました");
    report_recognition_failed(c, id);
    return;
  }
  services_.post_recording->post_recording_thread(controller, std::move(input));
}

void DictationEffects::discard_recording(Controller& c) {
  hide_pill(c);
  std::optional<RunningCapture> running = c.take_capture();
  const settings::Settings settings = c.home->settings().settings_snapshot();
  if (running) (void)std::move(*running).stop();  // the samples are thrown away
  if (settings.sound_enabled) play_controller_cue(c, sound::CueSound::Stop);
}

void DictationEffects::start_paste(Controller& c, const ControllerAction& action) {
  (void)start_worker(c, action, [paste = services_.paste, controller = c.shared_from_this(), id = action.id] {
    paste->paste_job_thread(controller, id);
  });
}

void DictationEffects::drop_escaped_job(Controller& c, RecordingId id) {
  const std::optional<PreparedText> prepared = c.take_prepared(id);
  (void)c.take_lost_microphone(id);
  if (!prepared) {
    log_fmt("Esc で取りやめた件の履歴が見つかりません（番号 {}）", id);
  } else {
    c.remember_latest(*prepared);
    if (prepared->history_row) {
      if (auto written = services_.stores->set_history_outcome(*prepared->history_row, history::Outcome::HeldEscape);
          !written)
        log_line(written.error());
    }
  }
  log_line("Esc で貼り付けを取りやめました");
  c.note_home_changed();
  controller::show_notice(c, pill::PillState::notice(notice_reason_text(NoticeReason::Escaped)));
}

void DictationEffects::sync_escape_shortcut(Controller& c) {
  const bool cancellable = c.cancellable();
  const bool was_registered = c.exchange_esc_registered(cancellable);
  if (cancellable == was_registered) return;
  if (cancellable) {
    // The first Esc press after this must never be taken for an auto-repeat.
    c.reset_esc_press();
    if (auto registered = services_.shortcuts->register_shortcut(kEscape); !registered)
      log_fmt("Esc を登録できません: {}", hotkey::display_text(registered.error()));
  } else {
    (void)services_.shortcuts->unregister_shortcut(kEscape);
  }
}

void DictationEffects::sync_pill(Controller& c) { controller::sync_pill(c); }

bool DictationEffects::show_notice(Controller& c, NoticeReason reason) {
  return controller::show_notice(c, pill::PillState::notice(notice_reason_text(reason)));
}

void DictationEffects::flush_prompts(Controller& c) {
  if (c.services.prompts) c.services.prompts->flush_prompts(c);
}

void report_recognition_failed(Controller& c, RecordingId id) noexcept {
  // Each step on its own: a fault in the notice must not keep the job from
  // being reported, and nothing here may throw back into the caller's guard.
  const auto step = [](std::string_view what, auto&& run) {
    try {
      run();
    } catch (...) {
      log_fmt("認識の失敗を知らせる途中で異常が起きました（{}）", what);
    }
  };
  bool lost = false;
  step("notice", [&] {
    lost = c.take_lost_microphone(id);
    const auto dispatch = c.lock_dispatch();
    (void)controller::show_notice(c, pill::PillState::notice(notice_reason_text(
                                         lost ? NoticeReason::MicrophoneLostNoText : NoticeReason::RecognitionFailed)));
  });
  // The history row may have been written before the failure: the report
  // tells the home screen once.
  step("report", [&] {
    handle_controller_message(c, ControllerMessage::with_id(MessageKind::RecognitionFailed, id), true);
  });
}

void play_controller_cue(Controller& c, sound::CueSound cue) {
  if (c.services.cues) sound::play_cue(*c.services.cues, cue);
}

void emit_home_updated(Controller& c) {
  if (auto emitted = c.services.events->emit_to("main", "home-updated", nullptr); !emitted)
    log_fmt("ホームへ更新を知らせられません: {}", emitted.error());
}

}  // namespace parlowen::controller
