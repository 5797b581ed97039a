// The segmentation detector's slot; see segment_slot.h.
#include "chunking/segment_slot.h"

#include <expected>

#include "common/log.h"

namespace parlowen::chunking {

// Reuses one detector for whole recordings and lends it out by moving it from the slot. Each
// method locks the slot and checks for poisoning before it touches the value. Detection errors
// become a log line and an empty list.
std::vector<SpeechSegment> SegmentDetectorSlot::detect_recording_segments(std::span<const float> samples,
                                                                          std::uint32_t sample_rate) {
  // The lambda bounds the guard's life: the lock is released before anything is logged.
  auto detect = [&]() -> std::expected<std::vector<SpeechSegment>, VadError> {
    auto guard = slot_.lock();
    if (guard.poisoned()) return std::unexpected(VadError{kPoisonedText});
    // `sample_rate` shapes only a new detector; a cached one is checked against it in
    // detect_speech_segments.
    if (!guard.value()) {
      auto created = VoiceDetector::create(paths_, sample_rate, kSegmentationSettings);
      if (!created) return std::unexpected(created.error());
      guard.value().emplace(std::move(*created));
    }
    return detect_speech_segments(*guard.value(), samples, sample_rate);
  };
  auto segments = detect();
  if (!segments) {
    log_fmt("区間の切れ目を探せないので 30 秒ごとに強制的に分けます: {}", segments.error().text);
    return {};
  }
  return std::move(*segments);
}

std::optional<VoiceDetector> SegmentDetectorSlot::take() {
  auto guard = slot_.lock();
  if (guard.poisoned()) return std::nullopt;
  // Moving out of the optional alone would leave it engaged with a moved-from detector; the
  // exchange empties it.
  return std::exchange(guard.value(), std::nullopt);
}

void SegmentDetectorSlot::give_back(VoiceDetector detector) {
  auto guard = slot_.lock();
  if (guard.poisoned() || guard.value()) return;  // `detector` is destroyed on return
  guard.value().emplace(std::move(detector));
}

}  // namespace parlowen::chunking
