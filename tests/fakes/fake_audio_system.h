#pragma once
// An audio system whose devices, configurations and failures a test sets up,
// and whose streams the test drives: feed() calls a stream's data callback,
// fail() its error callback. Streams register while alive, so a test can see
// which are open and wait (with a limit) for them to close.
//
// Locks: mutex_ guards the stream registry; set the devices before the code
// under test runs.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_system.h"

namespace parlowen::testing {

class FakeAudioDevice : public audio::AudioDevice {
 public:
  explicit FakeAudioDevice(std::string name, audio::StreamConfig config = {1, 16000, audio::SampleFormat::I16})
      : name_(std::move(name)), input_(config), output_(config) {}

  std::expected<std::string, std::string> name() const override { return name_; }
  std::expected<audio::StreamConfig, std::string> default_input_config() const override { return input_; }
  std::expected<audio::StreamConfig, std::string> default_output_config() const override { return output_; }

  std::expected<std::string, std::string> name_;
  std::expected<audio::StreamConfig, std::string> input_;
  std::expected<audio::StreamConfig, std::string> output_;
  std::optional<std::string> build_failure;  // build_*_stream fails with this
  std::optional<std::string> start_failure;  // start() fails with this
};

class FakeAudioSystem;

class FakeStream : public audio::AudioStream {
 public:
  FakeStream(FakeAudioSystem* system, const FakeAudioDevice* device, audio::StreamConfig config, bool input,
             audio::InputCallback on_data, audio::OutputCallback on_output, audio::StreamErrorCallback on_error)
      : system_(system), device_(device), config_(config), input_(input), on_data_(std::move(on_data)),
        on_output_(std::move(on_output)), on_error_(std::move(on_error)) {}
  ~FakeStream() override;
  std::expected<void, std::string> start() override;

  void feed(const audio::InputBlock& block, audio::CaptureTime captured = std::nullopt) { on_data_(block, captured); }
  void fill(const audio::OutputBlock& block) { on_output_(block); }
  void fail(const audio::StreamError& error) { on_error_(error); }

  [[nodiscard]] const FakeAudioDevice* device() const { return device_; }
  [[nodiscard]] const audio::StreamConfig& config() const { return config_; }
  [[nodiscard]] bool is_input() const { return input_; }

 private:
  FakeAudioSystem* system_;
  const FakeAudioDevice* device_;
  audio::StreamConfig config_;
  bool input_;
  audio::InputCallback on_data_;
  audio::OutputCallback on_output_;
  audio::StreamErrorCallback on_error_;
};

class FakeAudioSystem : public audio::AudioSystem {
 public:
  std::expected<std::vector<std::shared_ptr<audio::AudioDevice>>, std::string> input_devices() override {
    if (list_failure) return std::unexpected(*list_failure);
    return std::vector<std::shared_ptr<audio::AudioDevice>>(inputs.begin(), inputs.end());
  }
  std::shared_ptr<audio::AudioDevice> default_input_device() override { return default_input; }
  std::shared_ptr<audio::AudioDevice> default_output_device() override { return default_output; }

  std::expected<std::unique_ptr<audio::AudioStream>, std::string> build_input_stream(
      const audio::AudioDevice& device, const audio::StreamConfig& config, audio::InputCallback on_data,
      audio::StreamErrorCallback on_error) override {
    return build(device, config, true, std::move(on_data), {}, std::move(on_error));
  }
  std::expected<std::unique_ptr<audio::AudioStream>, std::string> build_output_stream(
      const audio::AudioDevice& device, const audio::StreamConfig& config, audio::OutputCallback on_data,
      audio::StreamErrorCallback on_error) override {
    return build(device, config, false, {}, std::move(on_data), std::move(on_error));
  }

  // Live streams in the order they were built.
  std::vector<FakeStream*> streams() const {
    std::lock_guard lock(mutex_);
    return live_;
  }
  FakeStream* stream(std::size_t i) const {
    std::lock_guard lock(mutex_);
    return i < live_.size() ? live_[i] : nullptr;
  }
  std::size_t closed_count() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  // Waits up to 5 s until at least `n` streams have closed.
  bool wait_closed(std::size_t n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return closed_ >= n; });
  }
  // Device names of the streams in the order they closed.
  std::vector<const FakeAudioDevice*> close_order() const {
    std::lock_guard lock(mutex_);
    return close_order_;
  }

  std::vector<std::shared_ptr<FakeAudioDevice>> inputs;
  std::shared_ptr<FakeAudioDevice> default_input;
  std::shared_ptr<FakeAudioDevice> default_output;
  std::optional<std::string> list_failure;
  // Runs inside start() of every input stream (on the capture thread), e.g.
  // to deliver blocks at once.
  std::function<void(FakeStream&)> on_input_start;

 private:
  friend class FakeStream;
  std::expected<std::unique_ptr<audio::AudioStream>, std::string> build(
      const audio::AudioDevice& device, const audio::StreamConfig& config, bool input, audio::InputCallback on_data,
      audio::OutputCallback on_output, audio::StreamErrorCallback on_error) {
    const auto& fake = dynamic_cast<const FakeAudioDevice&>(device);
    if (fake.build_failure) return std::unexpected(*fake.build_failure);
    auto stream = std::make_unique<FakeStream>(this, &fake, config, input, std::move(on_data), std::move(on_output),
                                               std::move(on_error));
    std::lock_guard lock(mutex_);
    live_.push_back(stream.get());
    return stream;
  }
  void closed(FakeStream* stream) {
    {
      std::lock_guard lock(mutex_);
      std::erase(live_, stream);
      ++closed_;
      close_order_.push_back(stream->device());
    }
    cv_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<FakeStream*> live_;                     // guarded by mutex_
  std::size_t closed_ = 0;                            // guarded by mutex_
  std::vector<const FakeAudioDevice*> close_order_;   // guarded by mutex_
};

inline FakeStream::~FakeStream() { system_->closed(this); }

inline std::expected<void, std::string> FakeStream::start() {
  if (device_->start_failure) return std::unexpected(*device_->start_failure);
  if (input_ && system_->on_input_start) system_->on_input_start(*this);
  return {};
}

}  // namespace parlowen::testing
