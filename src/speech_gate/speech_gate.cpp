// The speech gate over silero; see speech_gate.h.
#include "speech_gate/speech_gate.h"

#include <algorithm>
#include <vector>

namespace parlowen::speech_gate {

std::expected<bool, VadError> has_finished_segment(chunking::VoiceDetector& detector, std::span<const float> samples,
                                                   std::uint32_t sample_rate) {
  if (auto started = chunking::start_detection(detector, sample_rate); !started)
    return std::unexpected(started.error());
  // A finished segment stays in the whole pass's answer whatever follows it,
  // so the first one settles the question.
  std::vector<chunking::SpeechSegment> segments;
  const std::size_t window = detector.window_size();
  for (std::size_t at = 0; at < samples.size(); at += window) {
    chunking::feed_vad_chunk(detector, samples.subspan(at, std::min(window, samples.size() - at)), segments);
    if (!segments.empty()) return true;
  }
  chunking::flush_vad(detector, segments);
  return !segments.empty();
}

std::expected<bool, VadError> VadSpeechGate::speech_gate_has_speech(std::span<const float> samples,
                                                                    std::uint32_t sample_rate) {
  auto guard = detector_.lock();
  if (guard.poisoned()) return std::unexpected(VadError{chunking::kPoisonedText});
  if (!guard.value()) {
    auto created = chunking::VoiceDetector::create(paths_, sample_rate, chunking::kSpeechGateSettings);
    if (!created) return std::unexpected(created.error());
    guard.value().emplace(std::move(*created));
  }
  return has_finished_segment(*guard.value(), samples, sample_rate);
}

}  // namespace parlowen::speech_gate
