#pragma once
// The microphone commands, set_microphone and test_microphone, and the two
// records they and get_settings use:
//
//   MicTestState  true while a microphone test runs; keeps two tests apart.
//   AudioAccess   the device list and the 3-second test, the blocking calls
//                 into the audio system; SystemAudio is the real one.
//
// Threads: every member may be called from any thread; the AudioAccess calls
// block and run on the runtime's blocking pool.

#include <atomic>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/engine_records.h"
#include "audio/capture.h"
#include "audio/microphone_test.h"
#include "audio/recorder_error.h"
#include "commands/dispatcher.h"

namespace parlowen::commands {

[[nodiscard]] std::span<const CommandSpec> microphone_command_table();

using app::MicTestState;

class AudioAccess {
 public:
  virtual ~AudioAccess() = default;
  // The input devices' names in the audio system's order.
  [[nodiscard]] virtual std::expected<std::vector<std::string>, audio::RecorderError> input_device_names() = 0;
  // Records 3 s from `name` (none: the default device) and answers the levels.
  [[nodiscard]] virtual std::expected<audio::MicrophoneTestResult, audio::RecorderError> microphone_test(
      const std::optional<std::string>& name) = 0;
};

class SystemAudio final : public AudioAccess {
 public:
  explicit SystemAudio(audio::CaptureServices services) : services_(std::move(services)) {}
  std::expected<std::vector<std::string>, audio::RecorderError> input_device_names() override;
  std::expected<audio::MicrophoneTestResult, audio::RecorderError> microphone_test(
      const std::optional<std::string>& name) override;

 private:
  const audio::CaptureServices services_;
};

// {"levels": [...], "silent": bool}.
[[nodiscard]] nlohmann::ordered_json microphone_test_json(const audio::MicrophoneTestResult& result);

}  // namespace parlowen::commands
