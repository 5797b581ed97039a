#pragma once
// The cached segmentation detector of the recogniser: it finds the speech
// segments of whole recordings and is lent to recognition while speaking.
//
// Threads
//   detect_recording_segments() runs on the post-recording and warm-up
//   threads; take()/give_back() on the controller thread and the early
//   recognition worker.
// Locks
//   One lock (the slot's), held for a whole detection so two detections never
//   share a detector; taken alone, never while another lock is held.
// Invariants
//   While the detector is on loan the slot is empty; a detection meanwhile
//   creates and keeps a second one, and the loaned one is destroyed when it
//   comes back to a full slot.

#include <optional>
#include <span>
#include <vector>

#include "chunking/guarded_slot.h"
#include "chunking/voice_detector.h"
#include "model_files/model_files.h"

namespace parlowen::chunking {

class SegmentDetectorSlot {
 public:
  explicit SegmentDetectorSlot(model_files::ModelPaths paths) : paths_(std::move(paths)) {}

  // The speech segments of a whole recording, with the cached detector
  // (created with the segmentation settings on first use and kept). Never
  // fails: a failure is logged as "区間の切れ目を探せないので 30 秒ごとに強制的に分けます: {}"
  // and gives no segments, so the caller cuts every 30 s.
  [[nodiscard]] std::vector<SpeechSegment> detect_recording_segments(std::span<const float> samples,
                                                                     std::uint32_t sample_rate);

  // Takes the detector out, leaving the slot empty; nothing when the slot is
  // empty or poisoned.
  [[nodiscard]] std::optional<VoiceDetector> take();
  // Puts `detector` back into an empty slot; destroys it when the slot is
  // full or poisoned.
  void give_back(VoiceDetector detector);

 private:
  model_files::ModelPaths paths_;
  GuardedSlot<VoiceDetector> slot_;
};

}  // namespace parlowen::chunking
