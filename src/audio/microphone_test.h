#pragma once
// The settings page's microphone test: three seconds from the chosen
// microphone, answered as one loudness level per 100 ms and whether the
// microphone seemed silent.
//
// Threads: run_microphone_test blocks its caller for the device start-up and
// the 3 s (slept on services.clock); run it as blocking work.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/capture.h"
#include "audio/recorder_error.h"

namespace parlowen::audio {

struct MicrophoneTestResult {
  std::vector<float> levels;  // sqrt of each block's peak, in [0, 1]
  bool silent = true;         // no block's raw peak reached 0.02, or nothing recorded
};

// One raw level per block of 1600 samples from the start (the last block may
// be shorter): the block's largest magnitude × 2^-15 (−32768 gives 1.0).
[[nodiscard]] std::vector<float> block_peak_levels(std::span<const std::int16_t> samples);

// The answer for recorded samples: `silent` from the raw levels, the levels
// as square roots.
[[nodiscard]] MicrophoneTestResult microphone_test_result(std::span<const std::int16_t> samples);

// Records `microphone_name` (absent or empty: the default) for 3 s without
// echo cancellation and answers the levels. A start failure is returned as
// it is. Stream errors during the test are only logged.
[[nodiscard]] std::expected<MicrophoneTestResult, RecorderError> run_microphone_test(
    const CaptureServices& services, const std::optional<std::string>& microphone_name);

}  // namespace parlowen::audio
