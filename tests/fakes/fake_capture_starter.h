#pragma once
// Capture starts decided by the test: each start answers the next scripted
// result for its kind (success when none is scripted). A successful start
// gives a real CaptureHandle over an in-memory buffer whose thread only waits
// for the stop, so stop_capture returns whatever the test appended.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "controller/effect_seams.h"
#include "fakes/fake_recording_store.h"

namespace parlowen::testing {

class FakeCaptureStarter final : public controller::CaptureStarter {
 public:
  enum class Kind { EchoCancel, Plain };
  struct Call {
    Kind kind;
    std::optional<std::string> microphone;
    audio::CaptureTarget target;
  };
  // One capture that was started.
  struct Started {
    std::shared_ptr<TestRecordingStore> buffer;
    std::shared_ptr<audio::StopChannel> stop;  // closed or sent to once the capture ends
  };

  std::expected<audio::CaptureHandle, audio::RecorderError> start_with_echo_cancel(
      const std::optional<std::string>& microphone, audio::CaptureTarget target) override {
    return start(Kind::EchoCancel, microphone, std::move(target));
  }
  std::expected<audio::CaptureHandle, audio::RecorderError> start_plain(const std::optional<std::string>& microphone,
                                                                        audio::CaptureTarget target) override {
    return start(Kind::Plain, microphone, std::move(target));
  }

  // Makes the next start of `kind` fail with `error`.
  void fail_next(Kind kind, audio::RecorderError error) {
    std::lock_guard lock(mutex_);
    (kind == Kind::EchoCancel ? echo_failures_ : plain_failures_).push_back(std::move(error));
  }
  [[nodiscard]] std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  [[nodiscard]] std::vector<Started> started() const {
    std::lock_guard lock(mutex_);
    return started_;
  }

  // Runs at the start of every start, outside the fake's lock.
  std::function<void(Kind)> on_start;

 private:
  std::expected<audio::CaptureHandle, audio::RecorderError> start(Kind kind,
                                                                  const std::optional<std::string>& microphone,
                                                                  audio::CaptureTarget target) {
    if (on_start) on_start(kind);
    std::lock_guard lock(mutex_);
    calls_.push_back({kind, microphone, target});
    auto& failures = kind == Kind::EchoCancel ? echo_failures_ : plain_failures_;
    if (!failures.empty()) {
      audio::RecorderError error = std::move(failures.front());
      failures.pop_front();
      return std::unexpected(std::move(error));
    }
    auto buffer = std::make_shared<TestRecordingStore>();
    auto stop = std::make_shared<audio::StopChannel>();
    started_.push_back({buffer, stop});
    return audio::CaptureHandle(stop, std::thread([stop] { (void)stop->receive(); }), buffer);
  }

  mutable std::mutex mutex_;
  std::deque<audio::RecorderError> echo_failures_;   // guarded by mutex_
  std::deque<audio::RecorderError> plain_failures_;  // guarded by mutex_
  std::vector<Call> calls_;                          // guarded by mutex_
  std::vector<Started> started_;                     // guarded by mutex_
};

}  // namespace parlowen::testing
