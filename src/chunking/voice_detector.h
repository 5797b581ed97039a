#pragma once
// The silero voice-activity detector of sherpa-onnx behind one owning class,
// its three sets of settings, and the chunked feeding that turns audio into
// speech segments.
//
// A VoiceDetector has one owner at a time (it moves between the recogniser's
// slot and early recognition) and is used by one thread at a time. A live
// object always holds a valid handle.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "chunking/sherpa_vad_api.h"
#include "model_files/model_files.h"

namespace parlowen::chunking {

inline constexpr std::uint32_t kVadSampleRate = 16000;
inline constexpr std::int32_t kVadWindowSize = 512;

struct VadSettings {
  float threshold;
  float min_silence_duration;  // seconds
  float min_speech_duration;   // seconds
  std::int32_t window_size;    // samples
  float max_speech_duration;   // seconds
  float buffer_seconds;        // seconds of audio the detector holds at first
};

inline constexpr VadSettings kSegmentationSettings{0.5f, 0.25f, 0.25f, kVadWindowSize, 20.0f, 60.0f};
inline constexpr VadSettings kSpeechGateSettings{0.5f, 0.5f, 0.1f, kVadWindowSize, 30.0f, 32.0f};
// Auto stop: min_silence_duration is the user's silence setting.
[[nodiscard]] VadSettings auto_stop_settings(float silence_seconds);

// A failure of this module, as the plain text the callers log.
struct VadError {
  std::string text;
  bool operator==(const VadError&) const = default;
};
[[nodiscard]] inline const std::string& display_text(const VadError& e) { return e.text; }

// A speech segment as sample indices [start, end), counted from the
// detector's last reset.
struct SpeechSegment {
  std::uint64_t start;
  std::uint64_t end;
  bool operator==(const SpeechSegment&) const = default;
};

class VoiceDetector {
 public:
  // Creates a detector on `paths.vad_model` for `sample_rate`. Fails with
  // "音声の区間を探すモデルを読み込めません: {path}" when the library refuses the
  // file or throws, and also, without calling the library, for a rate other
  // than 16000 or a window other than 512 (the library would end the process).
  // A library other than the pinned release fails the same way with the
  // version text in place of the path. Blocks for the model load (up to a
  // few hundred ms).
  [[nodiscard]] static std::expected<VoiceDetector, VadError> create(const model_files::ModelPaths& paths,
                                                                     std::uint32_t sample_rate,
                                                                     const VadSettings& settings);

  [[nodiscard]] std::uint32_t sample_rate() const { return sample_rate_; }
  [[nodiscard]] std::size_t window_size() const { return window_size_; }

  void accept(std::span<const float> samples);
  // True while the detector is inside speech (it leaves only after
  // min_silence_duration of non-speech).
  [[nodiscard]] bool detected() const;
  // Moves every finished segment into `out`, oldest first.
  void drain_segments(std::vector<SpeechSegment>& out);
  // Drops every finished segment.
  void clear();
  // Forgets all audio: state, queue and sample count; indices restart at 0.
  void reset();
  // Closes a segment still open at the end of the input.
  void flush();

 private:
  struct Destroy {
    void operator()(const SherpaOnnxVoiceActivityDetector* p) const noexcept {
      SherpaOnnxDestroyVoiceActivityDetector(p);
    }
  };
  using Handle = std::unique_ptr<const SherpaOnnxVoiceActivityDetector, Destroy>;
  VoiceDetector(Handle h, std::size_t window, std::uint32_t rate)
      : handle_(std::move(h)), window_size_(window), sample_rate_(rate) {}

  Handle handle_;  // never null
  std::size_t window_size_;
  std::uint32_t sample_rate_;
};

// Accepts one chunk, then appends every segment the detector has finished.
void feed_vad_chunk(VoiceDetector& detector, std::span<const float> chunk, std::vector<SpeechSegment>& out);
// Flushes the detector and appends the segments that closes.
void flush_vad(VoiceDetector& detector, std::vector<SpeechSegment>& out);

// Readies the detector for a new input: the rate error below when `sample_rate`
// differs from the detector's, else a reset and an empty queue.
[[nodiscard]] std::expected<void, VadError> start_detection(VoiceDetector& detector, std::uint32_t sample_rate);

// Resets the detector, clears its queue, feeds `samples` in window-size
// chunks and flushes: the speech segments of the whole input, by start. Fails
// with "サンプルレートが読み込み時と違います: {detector rate} と {rate}" when the rate
// differs from the detector's.
[[nodiscard]] std::expected<std::vector<SpeechSegment>, VadError> detect_speech_segments(
    VoiceDetector& detector, std::span<const float> samples, std::uint32_t sample_rate);

}  // namespace parlowen::chunking
