#pragma once
// The speech side of a recording in memory: records auto-stop runs, term-hint
// updates and early recognitions. An auto-stop run reports silence at once
// when `report_silence` is set (and its stop flag is still clear).

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "controller/effect_seams.h"

namespace parlowen::testing {

// An early-recognition handle that tells when it was released.
class FakeEarlyRecognition final : public controller::EarlyRecognitionHandle {
 public:
  explicit FakeEarlyRecognition(std::shared_ptr<std::atomic<bool>> released) : released_(std::move(released)) {}
  ~FakeEarlyRecognition() override { released_->store(true); }
  std::optional<controller::EarlyText> finish(std::span<const float>) override { return result; }
  std::optional<controller::EarlyText> result;

 private:
  std::shared_ptr<std::atomic<bool>> released_;
};

class FakeSpeechHooks final : public controller::SpeechHooks {
 public:
  struct AutoStopRun {
    controller::RecordingId id;
    std::chrono::milliseconds silence;
    bool stopped_at_start;  // the stop flag was already set when the body ran
  };

  void run_auto_stop(controller::RecordingId id, const std::atomic<bool>& stop,
                     std::shared_ptr<audio::RecordingStore>, std::chrono::milliseconds silence,
                     const std::function<void()>& on_silence) override {
    const bool stopped = stop.load();
    {
      std::lock_guard lock(mutex_);
      auto_stop_runs_.push_back({id, silence, stopped});
    }
    if (report_silence && !stopped) on_silence();
  }
  void update_term_hints(bool dictionary_enabled) override {
    std::lock_guard lock(mutex_);
    term_hints_.push_back(dictionary_enabled);
  }
  std::unique_ptr<controller::EarlyRecognitionHandle> start_early_recognition(
      std::shared_ptr<audio::RecordingStore> buffer) override {
    std::lock_guard lock(mutex_);
    early_buffers_.push_back(std::move(buffer));
    auto released = std::make_shared<std::atomic<bool>>(false);
    early_released_.push_back(released);
    return std::make_unique<FakeEarlyRecognition>(released);
  }

  std::atomic<bool> report_silence{false};

  [[nodiscard]] std::vector<AutoStopRun> auto_stop_runs() const {
    std::lock_guard lock(mutex_);
    return auto_stop_runs_;
  }
  [[nodiscard]] std::vector<bool> term_hints() const {
    std::lock_guard lock(mutex_);
    return term_hints_;
  }
  [[nodiscard]] std::vector<std::shared_ptr<audio::RecordingStore>> early_buffers() const {
    std::lock_guard lock(mutex_);
    return early_buffers_;
  }
  // Whether the i-th early recognition handle has been released.
  [[nodiscard]] bool early_released(std::size_t i) const {
    std::lock_guard lock(mutex_);
    return early_released_.at(i)->load();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<AutoStopRun> auto_stop_runs_;                           // guarded by mutex_
  std::vector<bool> term_hints_;                                      // guarded by mutex_
  std::vector<std::shared_ptr<audio::RecordingStore>> early_buffers_;  // guarded by mutex_
  std::vector<std::shared_ptr<std::atomic<bool>>> early_released_;    // guarded by mutex_
};

}  // namespace parlowen::testing
