// The level meter and the microphone watchdog.
#include "audio/level_meter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace parlowen::audio {
namespace {

constexpr Millis kLevelPeriod{160};
constexpr std::size_t kLevelWindow = 2560;  // 160 ms at 16 kHz
constexpr Millis kWatchPeriod{100};

}  // namespace

float level_from_peak(std::uint32_t peak) {
  const float v = static_cast<float>(peak) / 32768.0f - 0.005f;
  return std::pow(std::min(std::max(v, 0.0f) * 8.0f, 1.0f), 0.7f);
}

void level_meter_thread(const LevelEmitter& emit, std::shared_ptr<RecordingStore> buffer,
                        std::shared_ptr<std::atomic<bool>> stop, std::uint64_t recording_id, Clock& clock) {
  std::vector<std::int16_t> window;
  window.reserve(kLevelWindow);
  for (;;) {
    clock.sleep_for(kLevelPeriod);
    if (stop->load()) return;
    buffer->copy_last(kLevelWindow, window);
    std::uint32_t peak = 0;
    for (std::int16_t s : window) peak = std::max(peak, static_cast<std::uint32_t>(std::abs(static_cast<int>(s))));
    emit(recording_id, level_from_peak(peak));
  }
}

void microphone_watchdog_thread(std::shared_ptr<std::atomic<bool>> stop,
                                std::shared_ptr<RecordingStore> buffer, CaptureTarget target,
                                Clock& clock) {
  const SteadyTime t0 = clock.now();
  std::size_t last_count = 0;
  SteadyTime::duration last_growth{0};
  for (;;) {
    clock.sleep_for(kWatchPeriod);
    if (stop->load()) return;
    const std::size_t n = buffer->sample_count();
    const SteadyTime::duration elapsed = clock.now() - t0;
    if (n > last_count) {
      last_count = n;
      last_growth = elapsed;
      continue;
    }
    if (n < last_count) continue;
    if (n >= kMaxRecordingSamples) continue;
    const auto silent_seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed - last_growth);
    const std::chrono::seconds threshold(last_count == 0 ? 5 : 2);
    if (silent_seconds >= threshold) break;
  }
  if (auto listener = target.listener.lock()) listener->microphone_lost(target.recording_id);
}

}  // namespace parlowen::audio
