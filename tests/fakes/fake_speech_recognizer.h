#pragma once
// A recogniser for the controller's tests: answers a fixed result, never
// starts early recognition, and records the term hints it was given.

#include <vector>

#include "asr/speech_recognizer.h"

namespace parlowen::testing {

struct FakeSpeechRecognizer final : asr::SpeechRecognizer {
  std::expected<std::string, asr::AsrError> recognize_recording(std::span<const float> samples,
                                                                std::uint32_t) override {
    recognized_lengths.push_back(samples.size());
    return result;
  }
  std::unique_ptr<early_recognition::EarlyRecognition> start_early_recognition(
      std::shared_ptr<audio::RecordingStore>) override {
    ++early_starts;
    return nullptr;
  }
  void set_term_hints(std::string hints) override { term_hints.push_back(std::move(hints)); }

  std::expected<std::string, asr::AsrError> result = std::string("テスト");
  std::vector<std::size_t> recognized_lengths;
  std::vector<std::string> term_hints;
  int early_starts = 0;
};

}  // namespace parlowen::testing
