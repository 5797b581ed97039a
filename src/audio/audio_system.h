#pragma once
// The seam to the platform's audio I/O: devices, their default stream
// configurations, and input and output streams driven by callbacks.
//
// The core decides formats, conversion and resampling; a back end only moves
// blocks of samples. The PulseAudio back end lives in src/platform/linux/pulse;
// tests use tests/fakes/fake_audio_system.h.
//
// Threads: the AudioSystem and AudioDevice operations may be called from any
// thread and may block for a bounded time. Stream callbacks run on the back
// end's own thread; one stream's callbacks never run concurrently with each
// other. Destroying a stream stops it: once the destructor returns no callback
// of that stream runs any more. A stream must not be destroyed from inside one
// of its own callbacks.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace parlowen::audio {

enum class SampleFormat { I8, I16, I24, I32, I64, U8, U16, U32, U64, F32, F64 };

// "I16", "F32", ... as the format appears in messages.
[[nodiscard]] std::string_view short_name(SampleFormat format);

struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  SampleFormat format = SampleFormat::F32;
  friend bool operator==(const StreamConfig&, const StreamConfig&) = default;
};

enum class StreamErrorKind {
  DeviceNotAvailable,  // the device went away (unplugged, removed)
  Other,
};

struct StreamError {
  StreamErrorKind kind = StreamErrorKind::Other;
  std::string text;
};

// One block of interleaved device samples in the stream's format.
using InputBlock = std::variant<std::span<const std::int16_t>, std::span<const std::uint16_t>,
                                std::span<const float>>;
// One block of interleaved output samples to fill.
using OutputBlock = std::variant<std::span<std::int16_t>, std::span<float>>;

// The monotonic time at which a block's first frame was captured (for a
// loopback: played out to the device), when the back end knows it from the
// device's own timing rather than from when the block reached the program.
using CaptureTime = std::optional<std::chrono::steady_clock::time_point>;

using InputCallback = std::function<void(const InputBlock&, CaptureTime)>;
using OutputCallback = std::function<void(const OutputBlock&)>;
using StreamErrorCallback = std::function<void(const StreamError&)>;

class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  // The name the user sees and the settings store; an error text when it
  // cannot be read.
  [[nodiscard]] virtual std::expected<std::string, std::string> name() const = 0;
  // The device's default configuration for capture from it / playback to it;
  // the error is the audio system's text.
  [[nodiscard]] virtual std::expected<StreamConfig, std::string> default_input_config() const = 0;
  [[nodiscard]] virtual std::expected<StreamConfig, std::string> default_output_config() const = 0;
};

class AudioStream {
 public:
  virtual ~AudioStream() = default;  // stops the stream; see the file comment
  // Starts delivering callbacks; the error is the audio system's text.
  [[nodiscard]] virtual std::expected<void, std::string> start() = 0;
  // Asks the audio system for the start without waiting for its answer, so
  // that several streams start together; start() then waits for it and
  // reports its error. A back end whose start does not wait keeps this empty.
  virtual void request_start() {}
};

class AudioSystem {
 public:
  virtual ~AudioSystem() = default;
  // Capture endpoints in enumeration order (monitors of outputs excluded);
  // the error is the audio system's text.
  [[nodiscard]] virtual std::expected<std::vector<std::shared_ptr<AudioDevice>>, std::string>
  input_devices() = 0;
  // The system's default input / output device; null when there is none.
  [[nodiscard]] virtual std::shared_ptr<AudioDevice> default_input_device() = 0;
  [[nodiscard]] virtual std::shared_ptr<AudioDevice> default_output_device() = 0;
  // Builds a stopped input stream on `device` with `config` (format I16, U16
  // or F32). On an output device this records what the device plays (its
  // loopback). The error is the audio system's text.
  [[nodiscard]] virtual std::expected<std::unique_ptr<AudioStream>, std::string> build_input_stream(
      const AudioDevice& device, const StreamConfig& config, InputCallback on_data,
      StreamErrorCallback on_error) = 0;
  // Builds a stopped output stream on `device` (format I16 or F32).
  [[nodiscard]] virtual std::expected<std::unique_ptr<AudioStream>, std::string> build_output_stream(
      const AudioDevice& device, const StreamConfig& config, OutputCallback on_data,
      StreamErrorCallback on_error) = 0;
};

}  // namespace parlowen::audio
