// The three-second microphone test and its levels.
#include "audio/microphone_test.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "common/log.h"

namespace parlowen::audio {
namespace {

constexpr std::size_t kBlock = 1600;           // 100 ms at 16 kHz
constexpr float kSilenceThreshold = 0.02f;     // on raw block peaks
constexpr Millis kTestLength{3000};

void report_test_stream_error(const StreamError& error) {
  if (error.kind == StreamErrorKind::DeviceNotAvailable)
    log_fmt("マイクが切れました: {}", error.text);
  else
    log_fmt("録音ストリームのエラー: {}", error.text);
}

}  // namespace

std::vector<float> block_peak_levels(std::span<const std::int16_t> samples) {
  std::vector<float> levels;
  for (std::size_t begin = 0; begin < samples.size(); begin += kBlock) {
    const std::size_t end = std::min(samples.size(), begin + kBlock);
    int peak = 0;
    for (std::size_t i = begin; i < end; ++i) peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
    levels.push_back(static_cast<float>(peak) * (1.0f / 32768.0f));
  }
  return levels;
}

MicrophoneTestResult microphone_test_result(std::span<const std::int16_t> samples) {
  MicrophoneTestResult result;
  result.levels = block_peak_levels(samples);
  const auto loudest = std::max_element(result.levels.begin(), result.levels.end());
  result.silent = loudest == result.levels.end() || *loudest < kSilenceThreshold;
  for (float& level : result.levels) level = std::sqrt(std::clamp(level, 0.0f, 1.0f));
  return result;
}

std::expected<MicrophoneTestResult, RecorderError> run_microphone_test(
    const CaptureServices& services, const std::optional<std::string>& microphone_name) {
  auto audio = services.audio;
  auto handle = start_capture_thread(
      services, [] {},
      [audio, microphone_name](StartSender start, std::shared_ptr<StopChannel> stop, RecordingWriter writer) {
        run_single_stream_capture(*audio, microphone_name, std::move(start), *stop, std::move(writer),
                                  report_test_stream_error);
      });
  if (!handle) return std::unexpected(handle.error());
  services.clock->sleep_for(kTestLength);
  const std::vector<std::int16_t> samples = stop_capture(std::move(*handle));
  return microphone_test_result(samples);
}

}  // namespace parlowen::audio
