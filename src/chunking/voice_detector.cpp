// The sherpa-onnx voice-activity detector; see voice_detector.h.
#include "chunking/voice_detector.h"

#include <cstring>
#include <exception>

#include <fmt/format.h>

#include "chunking/sherpa_library.h"

namespace parlowen::chunking {

// Wraps the C detector so that fed samples come out as [start, end) ranges. Creation checks the
// library, its version and the settings before it asks for a handle. A detection then runs in a
// fixed order: start_detection clears old state, windows are fed and drained one by one, and a
// flush collects the segment still open at the end.
std::optional<std::string> sherpa_version_error(const char* found) {
  const std::string actual = found ? found : "";
  if (actual == kSherpaOnnxVersion) return std::nullopt;
  return fmt::format("sherpa-onnx のバージョンが違います（期待 {} / 実際 {}）", kSherpaOnnxVersion, actual);
}

// The load error comes first: without the library the version function returns NULL, which would
// be reported as a mismatch with an empty version.
std::optional<std::string> sherpa_version_error() {
  if (auto missing = sherpa_library_error()) return fmt::format("sherpa-onnx を読み込めません: {}", *missing);
  return sherpa_version_error(SherpaOnnxGetVersionStr());
}

VadSettings auto_stop_settings(float silence_seconds) {
  // The values are given by position, so their order must follow that of VadSettings.
  return VadSettings{0.5f, silence_seconds, 0.1f, kVadWindowSize, 360.0f, 360.0f};
}

std::expected<VoiceDetector, VadError> VoiceDetector::create(const model_files::ModelPaths& paths,
                                                            std::uint32_t sample_rate, const VadSettings& settings) {
  const std::string path = paths.vad_model.string();
  auto fail = [&](const std::string& detail) {
    return std::unexpected(VadError{fmt::format("音声の区間を探すモデルを読み込めません: {}", detail)});
  };
  // Checked before the config is filled in, because its struct layout is right only for the pinned
  // release.
  if (auto version = sherpa_version_error()) return fail(*version);
  // Must stay ahead of the create call, which would end the process on such values instead of
  // returning an error.
  if (sample_rate != kVadSampleRate || settings.window_size != kVadWindowSize) return fail(path);

  SherpaOnnxVadModelConfig config;
  // Zeroing leaves the whole `ten_vad` part, which is not set below, at the library's defaults.
  std::memset(&config, 0, sizeof config);
  config.silero_vad.model = path.c_str();
  config.silero_vad.threshold = settings.threshold;
  config.silero_vad.min_silence_duration = settings.min_silence_duration;
  config.silero_vad.min_speech_duration = settings.min_speech_duration;
  config.silero_vad.window_size = settings.window_size;
  config.silero_vad.max_speech_duration = settings.max_speech_duration;
  config.sample_rate = static_cast<std::int32_t>(sample_rate);
  config.num_threads = 1;
  config.provider = "cpu";
  config.debug = 0;

  // Declared outside the try block so that a throw leaves it null and ends in the same failure as
  // a NULL result.
  Handle handle;
  try {
    handle.reset(SherpaOnnxCreateVoiceActivityDetector(&config, settings.buffer_seconds));
  } catch (const std::exception&) {  // a corrupt model file throws through the C API
  }
  if (!handle) return fail(path);
  return VoiceDetector(std::move(handle), static_cast<std::size_t>(settings.window_size), sample_rate);
}

void VoiceDetector::accept(std::span<const float> samples) {
  SherpaOnnxVoiceActivityDetectorAcceptWaveform(handle_.get(), samples.data(), static_cast<int32_t>(samples.size()));
}

bool VoiceDetector::detected() const { return SherpaOnnxVoiceActivityDetectorDetected(handle_.get()) != 0; }

void VoiceDetector::drain_segments(std::vector<SpeechSegment>& out) {
  while (SherpaOnnxVoiceActivityDetectorEmpty(handle_.get()) == 0) {
    const SherpaOnnxSpeechSegment* segment = SherpaOnnxVoiceActivityDetectorFront(handle_.get());
    if (segment) {
      // A start of 16000 with n = 8000 becomes [16000, 24000).
      const auto start = static_cast<std::uint64_t>(segment->start);
      out.push_back({start, start + static_cast<std::uint64_t>(segment->n)});
      SherpaOnnxDestroySpeechSegment(segment);
    }
    // Front leaves the segment queued, so the pop must run even when the copy was NULL, or the
    // loop would not advance.
    SherpaOnnxVoiceActivityDetectorPop(handle_.get());
  }
}

void VoiceDetector::clear() { SherpaOnnxVoiceActivityDetectorClear(handle_.get()); }
void VoiceDetector::reset() { SherpaOnnxVoiceActivityDetectorReset(handle_.get()); }
void VoiceDetector::flush() { SherpaOnnxVoiceActivityDetectorFlush(handle_.get()); }

void feed_vad_chunk(VoiceDetector& detector, std::span<const float> chunk, std::vector<SpeechSegment>& out) {
  detector.accept(chunk);
  detector.drain_segments(out);
}

void flush_vad(VoiceDetector& detector, std::vector<SpeechSegment>& out) {
  // Without the flush, speech that runs up to the last sample would give no segment.
  detector.flush();
  detector.drain_segments(out);
}

std::expected<void, VadError> start_detection(VoiceDetector& detector, std::uint32_t sample_rate) {
  if (sample_rate != detector.sample_rate())
    return std::unexpected(
        VadError{fmt::format("サンプルレートが読み込み時と違います: {} と {}", detector.sample_rate(), sample_rate)});
  // The reset also restarts the sample count, so segment positions are counted from the start of
  // the new recording.
  detector.reset();
  detector.clear();
  return {};
}

std::expected<std::vector<SpeechSegment>, VadError> detect_speech_segments(VoiceDetector& detector,
                                                                           std::span<const float> samples,
                                                                           std::uint32_t sample_rate) {
  if (auto started = start_detection(detector, sample_rate); !started) return std::unexpected(started.error());
  std::vector<SpeechSegment> segments;
  const std::size_t window = detector.window_size();
  // 1200 samples are fed as 512, 512 and 176; an empty recording skips the loop and is only
  // flushed.
  for (std::size_t at = 0; at < samples.size(); at += window)
    feed_vad_chunk(detector, samples.subspan(at, std::min(window, samples.size() - at)), segments);
  flush_vad(detector, segments);
  return segments;
}

}  // namespace parlowen::chunking
