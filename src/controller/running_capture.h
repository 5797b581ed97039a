#pragma once
// The capture of the current recording as the controller keeps it: the
// running capture, its recognition-while-speaking handle, the stop flags of
// the threads that watch it, and the listener its reports go to.
//
// Ownership: the effect runner starts a capture, keeps it in the controller's
// capture slot (under its state lock) while it records, and takes it out
// again to stop it: on the post-recording worker for a finished recording, on
// the controller thread for a discarded one. stop() is the one way to stop it.
// Threads: a RunningCapture is owned by one thread at a time. The stop flags
// are atomics read by the watcher threads.
// Invariants: dropping a RunningCapture that was not stopped closes its
// capture (the capture thread ends on its own) and sets every stop flag, so
// no watcher outlives it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/capture.h"
#include "audio/recording_writer.h"

namespace parlowen::controller {

// The result of recognition while speaking, once the recording is over.
struct EarlyText {
  std::string text;
  std::uint64_t early_pieces = 0;  // pieces recognised while the user still spoke
};

// Recognition while speaking for one recording. Destroying the handle
// without finish() cancels it without waiting.
class EarlyRecognitionHandle {
 public:
  virtual ~EarlyRecognitionHandle() = default;
  // Recognises what is left of `samples` (the whole recording, 16 kHz mono in
  // [-1, 1]) and gives the text, or nullopt when the early result cannot be
  // used and the caller must recognise the whole recording. Blocks.
  [[nodiscard]] virtual std::optional<EarlyText> finish(std::span<const float> samples) = 0;
};

using StopFlag = std::shared_ptr<std::atomic<bool>>;

// What stopping a capture hands back.
struct StoppedCapture {
  std::vector<std::int16_t> samples;              // every recorded sample, 16 kHz mono
  std::unique_ptr<EarlyRecognitionHandle> early;  // none when it could not start
};

struct RunningCapture {
  RunningCapture(audio::CaptureHandle capture, std::shared_ptr<audio::CaptureListener> listener);
  RunningCapture(RunningCapture&&) = default;
  RunningCapture& operator=(RunningCapture&&) = delete;  // the capture handle cannot be reassigned
  ~RunningCapture();

  // Stops the capture (waiting for its thread), then its watchers, and hands
  // back the samples and the recognition while speaking. Blocks; never call
  // it with a controller lock held.
  [[nodiscard]] StoppedCapture stop() &&;

  // Sets every stop flag that is present. Idempotent.
  void stop_watchers() const;

  audio::CaptureHandle capture;
  std::unique_ptr<EarlyRecognitionHandle> early;  // none when it could not start
  StopFlag level_meter_stop;
  StopFlag watchdog_stop;
  StopFlag auto_stop_stop;  // none unless auto stop runs
  // Where the capture's limit and device-lost reports and the watchdog's
  // report go; held here so they reach the controller while the capture runs.
  std::shared_ptr<audio::CaptureListener> listener;
};

// Moves the slot's capture out and leaves the slot empty.
[[nodiscard]] std::optional<RunningCapture> take_capture(std::optional<RunningCapture>& slot);

}  // namespace parlowen::controller
