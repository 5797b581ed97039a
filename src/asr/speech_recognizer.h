#pragma once
// The recogniser as the rest of the program sees it: recognise a finished
// recording, start recognition while speaking, and take the dictionary's
// term hints. Held by shared reference count; any thread may call it.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "asr/asr_error.h"
#include "audio/recording_store.h"
#include "early_recognition/early_recognition.h"

namespace parlowen::asr {

class SpeechRecognizer {
 public:
  virtual ~SpeechRecognizer() = default;
  // The text of a whole recording (mono, in [-1, 1]), recognised in pieces
  // of at most 30 s cut at pauses and joined without a separator. The first
  // failing piece fails the whole call. Blocks for the recognition.
  [[nodiscard]] virtual std::expected<std::string, AsrError> recognize_recording(std::span<const float> samples,
                                                                                 std::uint32_t sample_rate) = 0;
  // Starts recognising `recording` while it grows; nothing when that cannot
  // be done for this recording (the caller then recognises it at the end).
  [[nodiscard]] virtual std::unique_ptr<early_recognition::EarlyRecognition> start_early_recognition(
      std::shared_ptr<audio::RecordingStore> recording) = 0;
  // Replaces the hotword lines of the supplement (see build_term_hints).
  virtual void set_term_hints(std::string hints) = 0;
};

}  // namespace parlowen::asr
