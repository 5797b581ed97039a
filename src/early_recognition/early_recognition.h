#pragma once
// Recognition while the user still speaks: a worker follows the growing
// recording, finds its speech segments with the recogniser's segmentation
// detector (on loan for the recording) and recognises every 30 s piece whose
// end is already certain. At the stop only the rest is recognised. Whenever
// anything about the early work is in doubt the finish gives nothing and the
// caller recognises the whole recording instead.
//
// Threads
//   start and finish run on the controller / post-recording threads; the
//   worker thread wakes every 200 ms or on a stop message. Destroying a handle
//   that was not finished cancels the worker without waiting for it.
// Locks
//   None of its own: the worker owns its state while it runs and hands it
//   back through its result; the recording buffer's lock is held only while
//   new samples are copied.
// Invariants
//   The detector goes back to the recogniser on every path where the state
//   comes back (finish, cancel).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "audio/recording_store.h"
#include "chunking/piece_cutter.h"
#include "chunking/voice_detector.h"
#include "common/channel.h"

namespace parlowen::early_recognition {

inline constexpr std::uint32_t kEarlySampleRate = 16000;
inline constexpr std::uint64_t kEarlyPieceLimit = 480'000;  // 30 s at 16000 Hz

// What early recognition needs of the recogniser.
class PieceRecognizer {
 public:
  virtual ~PieceRecognizer() = default;
  // Recognises one piece; on failure the error's display text. Any thread.
  [[nodiscard]] virtual std::expected<std::string, std::string> recognize_piece(std::span<const float> samples,
                                                                               std::uint32_t sample_rate) = 0;
  // Lends out the segmentation detector; nothing when it is not free.
  [[nodiscard]] virtual std::optional<chunking::VoiceDetector> take_segment_vad() = 0;
  // Takes a lent detector back.
  virtual void return_segment_vad(chunking::VoiceDetector detector) = 0;
};

// The worker's state. Public so that one step can be run and checked alone.
struct EarlyState {
  chunking::PieceCutter cutter{kEarlyPieceLimit};
  std::vector<float> samples;        // the recording so far, converted, from its first sample
  std::vector<std::string> texts;    // texts of the pieces recognised so far
  std::optional<std::string> error;  // the first recognition error's display text
  std::shared_ptr<PieceRecognizer> recognizer;
  std::optional<chunking::VoiceDetector> detector;  // always set while the worker runs
  std::shared_ptr<audio::RecordingStore> recording;
};

// One step of the worker: converts the new whole 512-sample windows of the
// recording (the remainder waits for the next step), feeds them to the
// detector, and, while no error is recorded, recognises the pieces that are
// ready. A failure is recorded in `error` and ends the step.
void run_early_recognition(EarlyState& state);

// The text of a finished early recognition and how many pieces were
// recognised while recording.
struct EarlyText {
  std::string text;
  std::uint64_t early_pieces;
};

class EarlyRecognition {
 public:
  EarlyRecognition(std::shared_ptr<Channel<bool>> stop, std::thread worker, std::future<std::optional<EarlyState>> result);
  // Cancels a worker that was not finished and lets it end by itself.
  ~EarlyRecognition();
  EarlyRecognition(const EarlyRecognition&) = delete;
  EarlyRecognition& operator=(const EarlyRecognition&) = delete;

  // Stops the worker, waits for it and completes the text with the rest of
  // `final_samples` (16000 Hz). Nothing when the worker failed, was
  // cancelled or ended abnormally, when the early samples are not an exact
  // prefix of `final_samples`, or when the rest cannot be recognised (each
  // cause with a cause is logged). Once only; later calls give nothing.
  [[nodiscard]] std::optional<EarlyText> finish(std::span<const float> final_samples);

 private:
  std::shared_ptr<Channel<bool>> stop_;  // false = finish, true = cancel
  std::thread worker_;
  std::future<std::optional<EarlyState>> result_;
};

// Borrows the recogniser's segmentation detector and starts the worker on
// `recording`. Nothing when the detector is not free (not loaded yet, lent to
// another recording) or the thread cannot be started (the detector is then
// given back).
[[nodiscard]] std::unique_ptr<EarlyRecognition> start_early_recognition(
    std::shared_ptr<PieceRecognizer> recognizer, std::shared_ptr<audio::RecordingStore> recording);

}  // namespace parlowen::early_recognition
