#pragma once
// The speech gate: after a recording, does it contain any speech at all?
// SpeechGate is the seam the post-recording step holds; VadSpeechGate answers
// with a silero detector created on first use and kept. The detection stops
// at the first finished speech segment; only a recording without one is
// read to its end.
//
// Threads: speech_gate_has_speech() runs on the post-recording and warm-up
// threads; calls are serialised by the gate's one lock, held for the whole
// detection and never while another lock is held.

#include <cstdint>
#include <expected>
#include <span>

#include "chunking/guarded_slot.h"
#include "chunking/voice_detector.h"
#include "model_files/model_files.h"

namespace parlowen::speech_gate {

using chunking::VadError;

class SpeechGate {
 public:
  virtual ~SpeechGate() = default;
  // True when at least one speech segment is found in `samples` (mono, in
  // [-1, 1]); an error text when the detector cannot be loaded or the rate
  // differs from the one it was loaded for.
  [[nodiscard]] virtual std::expected<bool, VadError> speech_gate_has_speech(std::span<const float> samples,
                                                                             std::uint32_t sample_rate) = 0;
};

// Whether `samples` hold a speech segment: the answer of a whole pass of
// detect_speech_segments (same rate error, same reset first), reached at the
// first segment the detector finishes.
[[nodiscard]] std::expected<bool, VadError> has_finished_segment(chunking::VoiceDetector& detector,
                                                                 std::span<const float> samples,
                                                                 std::uint32_t sample_rate);

class VadSpeechGate final : public SpeechGate {
 public:
  explicit VadSpeechGate(model_files::ModelPaths paths) : paths_(std::move(paths)) {}
  // The first call creates the detector for its rate (a failure caches
  // nothing; "内部状態が壊れています" once a fault has poisoned the slot).
  [[nodiscard]] std::expected<bool, VadError> speech_gate_has_speech(std::span<const float> samples,
                                                                     std::uint32_t sample_rate) override;

 private:
  model_files::ModelPaths paths_;
  chunking::GuardedSlot<chunking::VoiceDetector> detector_;
};

}  // namespace parlowen::speech_gate
