#pragma once
// The side of the controller that acts: what the message entry hands the
// actions of a transition to, and the pill and prompt steps it runs around
// them. The real runner starts captures, workers, cues and the pill; tests
// use a recording fake.
//
// Threads: every operation runs on the thread that handles the message, with
// the controller's dispatch lock held. None may take the dispatch lock again
// (it is not recursive); each takes the state lock only briefly.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "controller/effect_seams.h"
#include "controller/notice_reason.h"
#include "controller/running_capture.h"
#include "controller/transition.h"
#include "hotkey/global_shortcuts.h"
#include "sound/cue_sounds.h"

namespace parlowen::controller {

struct Controller;

class EffectRunner {
 public:
  virtual ~EffectRunner() = default;
  // Performs `actions` in order. Reports no failure to the caller.
  virtual void execute_actions(Controller& controller, std::span<const ControllerAction> actions) = 0;
  // Registers Esc as a global shortcut exactly while pressing it would cancel something.
  virtual void sync_escape_shortcut(Controller& controller) = 0;
  // Shows "processing" while jobs wait and hides the pill when none do.
  virtual void sync_pill(Controller& controller) = 0;
  // Shows a notice on the pill for a few seconds; false when a capture runs
  // and the notice was dropped.
  virtual bool show_notice(Controller& controller, NoticeReason reason) = 0;
  // Ends a running edit watch and moves every queued or shown correction
  // prompt into the missed pairs, hiding the pill.
  virtual void flush_prompts(Controller& controller) = 0;
};

// The seams the dictation runner acts through besides the controller's own;
// all must be set.
struct EffectServices {
  std::shared_ptr<CaptureStarter> captures;
  std::shared_ptr<SpeechHooks> speech;
  std::shared_ptr<hotkey::GlobalShortcuts> shortcuts;  // for Esc
  std::shared_ptr<PostRecordingPipeline> post_recording;
  std::shared_ptr<PasteJob> paste;
};

// The program's runner: the one owner of the captures. It starts and stops
// them with their cues, watchers and pill, stops a finished recording's
// capture on its post-recording worker (after a 200 ms audio tail) before it
// hands the samples to the pipeline, hands turns to the paste job, drops jobs
// cancelled by Esc, and keeps Esc registered exactly while pressing it would
// cancel something.
//
// Threads: as EffectRunner. A capture start blocks the calling thread until
// the capture reports (plus 300 ms before a plain capture after a failed
// echo-cancelled one when sound is on); worker threads are started through
// the controller's thread seam and never joined.
class DictationEffects final : public EffectRunner {
 public:
  // Throws std::invalid_argument when a service is missing.
  explicit DictationEffects(EffectServices services);

  void execute_actions(Controller& controller, std::span<const ControllerAction> actions) override;
  void sync_escape_shortcut(Controller& controller) override;
  void sync_pill(Controller& controller) override;
  bool show_notice(Controller& controller, NoticeReason reason) override;
  void flush_prompts(Controller& controller) override;

 private:
  void start_recording(Controller& controller, RecordingId id);
  void finish_recording(Controller& controller, const ControllerAction& action);
  // The post-recording worker's body: the audio tail, the stop with its cue,
  // then the pipeline.
  void stop_and_hand_on(const std::shared_ptr<Controller>& controller, RecordingId id,
                        std::optional<WindowHandle> target, SteadyTime finished_at,
                        std::optional<RunningCapture> capture);
  void discard_recording(Controller& controller);
  void start_paste(Controller& controller, const ControllerAction& action);
  void drop_escaped_job(Controller& controller, RecordingId id);

  const EffectServices services_;
};

// Notice "recognition-failed" (or "microphone-lost-no-text"), "home-updated"
// and RecognitionFailed for `id`. A fault in one step is logged and the next
// step still runs; never throws, so a caller's guard reports only once. Must
// not be called with a controller lock held.
void report_recognition_failed(Controller& controller, RecordingId id) noexcept;

// Plays `cue` when a cue player is set. Any thread.
void play_controller_cue(Controller& controller, sound::CueSound cue);

// Emits "home-updated" (no payload) to the window "main"; a failure is logged
// as "ホームへ更新を知らせられません: {}". Any thread.
void emit_home_updated(Controller& controller);

}  // namespace parlowen::controller
