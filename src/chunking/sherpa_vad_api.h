#pragma once
// Our declarations of the part of sherpa-onnx's C API that voice-activity
// detection uses, and the library's version. The library ships no header;
// these match the layout of the pinned release 1.13.8 member for member (the
// static_asserts below catch a wrong edit here, not a library change: a
// different library version is refused at run time, see sherpa_version_error).
//
// Zero or NULL in any config member means "library default". The detector
// ends the process (no return, no exception) for a sample rate other than
// 16000 and for a v5/v6 silero model with a window other than 512; callers
// must rule both out before creating one. Handles are owned by the caller and
// destroyed with the matching destroy function, all of which accept NULL.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

extern "C" {

struct SherpaOnnxSileroVadModelConfig {
  const char* model;
  float threshold;
  float min_silence_duration;
  float min_speech_duration;
  int32_t window_size;
  float max_speech_duration;
};

// Same members as the silero config; kept zeroed.
struct SherpaOnnxTenVadModelConfig {
  const char* model;
  float threshold;
  float min_silence_duration;
  float min_speech_duration;
  int32_t window_size;
  float max_speech_duration;
};

struct SherpaOnnxVadModelConfig {
  SherpaOnnxSileroVadModelConfig silero_vad;
  int32_t sample_rate;
  int32_t num_threads;
  const char* provider;
  int32_t debug;
  SherpaOnnxTenVadModelConfig ten_vad;
};

// A finished segment: a heap copy of the input samples [start, start + n),
// start counted from the detector's last reset.
struct SherpaOnnxSpeechSegment {
  int32_t start;
  float* samples;
  int32_t n;
};

struct SherpaOnnxVoiceActivityDetector;

const char* SherpaOnnxGetVersionStr();

// NULL when the config does not validate (e.g. a missing model file).
const SherpaOnnxVoiceActivityDetector* SherpaOnnxCreateVoiceActivityDetector(const SherpaOnnxVadModelConfig* config,
                                                                            float buffer_size_in_seconds);
void SherpaOnnxDestroyVoiceActivityDetector(const SherpaOnnxVoiceActivityDetector* p);
void SherpaOnnxVoiceActivityDetectorAcceptWaveform(const SherpaOnnxVoiceActivityDetector* p, const float* samples,
                                                   int32_t n);
// 1 when no finished segment is queued.
int32_t SherpaOnnxVoiceActivityDetectorEmpty(const SherpaOnnxVoiceActivityDetector* p);
// 1 while inside speech.
int32_t SherpaOnnxVoiceActivityDetectorDetected(const SherpaOnnxVoiceActivityDetector* p);
void SherpaOnnxVoiceActivityDetectorPop(const SherpaOnnxVoiceActivityDetector* p);
void SherpaOnnxVoiceActivityDetectorClear(const SherpaOnnxVoiceActivityDetector* p);
// A copy of the oldest queued segment (NULL when empty); free it with
// SherpaOnnxDestroySpeechSegment, then Pop.
const SherpaOnnxSpeechSegment* SherpaOnnxVoiceActivityDetectorFront(const SherpaOnnxVoiceActivityDetector* p);
void SherpaOnnxDestroySpeechSegment(const SherpaOnnxSpeechSegment* p);
// Resets state, buffer, queue and the sample count.
void SherpaOnnxVoiceActivityDetectorReset(const SherpaOnnxVoiceActivityDetector* p);
// Closes a segment still open at the end of the input.
void SherpaOnnxVoiceActivityDetectorFlush(const SherpaOnnxVoiceActivityDetector* p);

}  // extern "C"

static_assert(sizeof(SherpaOnnxSileroVadModelConfig) == 32);
static_assert(offsetof(SherpaOnnxSileroVadModelConfig, max_speech_duration) == 24);
static_assert(sizeof(SherpaOnnxTenVadModelConfig) == 32);
static_assert(offsetof(SherpaOnnxVadModelConfig, sample_rate) == 32);
static_assert(offsetof(SherpaOnnxVadModelConfig, provider) == 40);
static_assert(offsetof(SherpaOnnxVadModelConfig, debug) == 48);
static_assert(offsetof(SherpaOnnxVadModelConfig, ten_vad) == 56);
static_assert(sizeof(SherpaOnnxVadModelConfig) == 88);
static_assert(offsetof(SherpaOnnxSpeechSegment, samples) == 8);
static_assert(offsetof(SherpaOnnxSpeechSegment, n) == 16);
static_assert(sizeof(SherpaOnnxSpeechSegment) == 24);

namespace parlowen::chunking {

// The sherpa-onnx release these declarations describe.
inline constexpr const char* kSherpaOnnxVersion = "1.13.8";

// Empty when the library loads (sherpa_library.h) and is the pinned release;
// otherwise a text saying why it cannot be used, for the caller's load error.
// Example: "sherpa-onnx のバージョンが違います（期待 1.13.8 / 実際 2.0.3）"
[[nodiscard]] std::optional<std::string> sherpa_version_error();
// The same check for a given version string (NULL counts as empty).
[[nodiscard]] std::optional<std::string> sherpa_version_error(const char* actual);

}  // namespace parlowen::chunking
