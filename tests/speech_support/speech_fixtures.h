#pragma once
// The speech fixtures the build makes (see CMakeLists.txt here): a resource
// folder with the real silero model and the stand-in recognition models, and
// espeak-ng speech with known phrase positions, plus helpers to read and
// arrange them.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "model_files/model_files.h"

namespace parlowen::testing {

// The resource folder holding models/ with all seven model files.
[[nodiscard]] std::filesystem::path speech_resource_dir();
[[nodiscard]] model_files::ModelPaths speech_model_paths();

// The stand-ins' texts: main "テスト" (from 0.12 s of audio on), supplement
// "Kit" ("Git" with the hotword line "G i t").
inline constexpr const char* kStandInMainText = "テスト";

struct Phrase {
  std::string name;
  std::uint64_t start, end;  // samples, half-open
};

struct SpeechFixture {
  std::vector<std::int16_t> samples;  // 16 kHz mono
  std::vector<Phrase> phrases;
};

// phrases.wav: 0.5 s | ja1 | 1.0 s | en1 | 1.5 s | ja2 | 1.0 s | en2 | 0.8 s (about 13.5 s).
[[nodiscard]] const SpeechFixture& phrases_fixture();
// 3 s of quiet white noise.
[[nodiscard]] std::vector<std::int16_t> noise_fixture();

// A recording of `seconds` made by repeating the phrases fixture, with the
// phrase positions of every copy.
[[nodiscard]] SpeechFixture repeated_phrases(double seconds);

[[nodiscard]] std::vector<float> to_float(const std::vector<std::int16_t>& samples);

}  // namespace parlowen::testing
