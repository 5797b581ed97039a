// The speech gate over silero; see speech_gate.h.
#include "speech_gate/speech_gate.h"

namespace parlowen::speech_gate {

std::expected<bool, VadError> VadSpeechGate::speech_gate_has_speech(std::span<const float> samples,
                                                                    std::uint32_t sample_rate) {
  auto guard = detector_.lock();
  if (guard.poisoned()) return std::unexpected(VadError{chunking::kPoisonedText});
  if (!guard.value()) {
    auto created = chunking::VoiceDetector::create(paths_, sample_rate, chunking::kSpeechGateSettings);
    if (!created) return std::unexpected(created.error());
    guard.value().emplace(std::move(*created));
  }
  auto segments = chunking::detect_speech_segments(*guard.value(), samples, sample_rate);
  if (!segments) return std::unexpected(segments.error());
  return !segments->empty();
}

}  // namespace parlowen::speech_gate
