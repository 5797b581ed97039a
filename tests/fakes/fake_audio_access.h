#pragma once
// The device list and the microphone test as the test sets them up. With
// `hold_test` set, a test waits inside microphone_test until release() is
// called, so a test can run a second call while the first is busy.
// tested_names is written under the fake's lock; read it once the calls
// have answered, or through wait_tests().

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>

#include "commands/microphone_commands.h"

namespace parlowen::testing {

class FakeAudioAccess final : public commands::AudioAccess {
 public:
  std::expected<std::vector<std::string>, audio::RecorderError> input_device_names() override {
    if (list_fault) throw std::runtime_error(*list_fault);
    return devices;
  }

  std::expected<audio::MicrophoneTestResult, audio::RecorderError> microphone_test(
      const std::optional<std::string>& name) override {
    std::unique_lock lock(mutex_);
    tested_names.push_back(name);
    entered_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return !hold_test || released_; });
    lock.unlock();
    if (test_action) test_action();
    if (test_fault) throw std::runtime_error(*test_fault);
    return test_result;
  }

  // Waits until a test has entered microphone_test.
  void wait_entered() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return entered_; });
  }
  // Waits until `count` tests have entered microphone_test.
  void wait_tests(std::size_t count) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return tested_names.size() >= count; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }

  // Set these before the code under test runs.
  std::expected<std::vector<std::string>, audio::RecorderError> devices = std::vector<std::string>{};
  std::optional<std::string> list_fault;
  std::expected<audio::MicrophoneTestResult, audio::RecorderError> test_result = audio::MicrophoneTestResult{};
  std::optional<std::string> test_fault;
  std::function<void()> test_action;  // runs in every test, after the hold
  std::atomic<bool> hold_test{false};
  std::vector<std::optional<std::string>> tested_names;  // read after the calls answered

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool entered_ = false;
  bool released_ = false;
};

}  // namespace parlowen::testing
