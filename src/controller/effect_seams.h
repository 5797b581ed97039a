#pragma once
// What the effect runner starts but does not do itself: the captures, the
// speech side of a recording (auto stop, the recogniser's hints, recognition
// while speaking), the post-recording pipeline and the paste job. Each is a
// seam; tests use the fakes in tests/fakes/.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/capture.h"
#include "audio/recorder_error.h"
#include "audio/recording_store.h"
#include "audio/recording_writer.h"
#include "common/clock.h"
#include "controller/desktop.h"
#include "controller/message.h"
#include "controller/running_capture.h"

namespace parlowen::echo_cancel {
class SharedEchoCanceller;
}

namespace parlowen::controller {

struct Controller;

// Starts the capture of a recording. Both starts block until the capture
// thread has reported; `microphone` absent means the system default. The
// capture's limit and device-lost reports go to `target`.
class CaptureStarter {
 public:
  virtual ~CaptureStarter() = default;
  // With echo cancellation of the opening second.
  [[nodiscard]] virtual std::expected<audio::CaptureHandle, audio::RecorderError> start_with_echo_cancel(
      const std::optional<std::string>& microphone, audio::CaptureTarget target) = 0;
  // The microphone alone.
  [[nodiscard]] virtual std::expected<audio::CaptureHandle, audio::RecorderError> start_plain(
      const std::optional<std::string>& microphone, audio::CaptureTarget target) = 0;
};

// The real captures on `services`, sharing the process-wide echo canceller.
[[nodiscard]] std::shared_ptr<CaptureStarter> make_capture_starter(
    audio::CaptureServices services, std::shared_ptr<echo_cancel::SharedEchoCanceller> canceller);

// The speech side of a starting recording: the silence watcher and the recogniser.
class SpeechHooks {
 public:
  virtual ~SpeechHooks() = default;
  // Body of the auto-stop thread: watches `buffer` from its start and calls
  // `on_silence` once when `silence` follows speech; returns when `stop` is
  // set (then without calling it) or after the call. Failures are logged inside.
  virtual void run_auto_stop(RecordingId id, const std::atomic<bool>& stop,
                             std::shared_ptr<audio::RecordingStore> buffer, std::chrono::milliseconds silence,
                             const std::function<void()>& on_silence) = 0;
  // Gives the recogniser the dictionary's terms as hints (none when
  // `dictionary_enabled` is false).
  virtual void update_term_hints(bool dictionary_enabled) = 0;
  // Starts recognising `buffer` while it grows; null when that cannot be
  // done for this recording (it is then recognised whole at the end).
  [[nodiscard]] virtual std::unique_ptr<EarlyRecognitionHandle> start_early_recognition(
      std::shared_ptr<audio::RecordingStore> buffer) = 0;
};

// What the post-recording thread is handed when a recording is finished and
// its capture stopped.
struct PostRecordingInput {
  RecordingId id = 0;
  std::optional<WindowHandle> target;  // the window in front at the finish: the paste target
  SteadyTime finished_at{};
  std::vector<std::int16_t> samples;              // empty when the recording had no capture
  std::unique_ptr<EarlyRecognitionHandle> early;  // none when there was none
};

// Turns a finished recording into a prepared text and reports to the
// controller (ReadyToPaste, NoSpeechDetected or RecognitionFailed).
class PostRecordingPipeline {
 public:
  virtual ~PostRecordingPipeline() = default;
  // The thread body; runs on the worker thread the effect runner started,
  // after the runner stopped the capture, and takes the dispatch lock only
  // through the controller's own entries.
  virtual void post_recording_thread(std::shared_ptr<Controller> controller, PostRecordingInput input) = 0;
};

// Pastes the prepared text of one recording and reports PasteFinished,
// TargetChanged or PasteFailed to the controller.
class PasteJob {
 public:
  virtual ~PasteJob() = default;
  // The thread body; runs on a worker thread the effect runner started.
  virtual void paste_job_thread(std::shared_ptr<Controller> controller, RecordingId id) = 0;
};

}  // namespace parlowen::controller
