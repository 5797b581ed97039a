#pragma once
// A recogniser for early recognition's tests: lends one real detector,
// answers each piece with "[n]" (its sample count) unless told to fail, and
// lets a test wait for pieces and for the detector's return.
//
// Locks: mutex_ guards everything; any thread may call.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "early_recognition/early_recognition.h"

namespace parlowen::testing {

class FakePieceRecognizer final : public early_recognition::PieceRecognizer {
 public:
  explicit FakePieceRecognizer(std::optional<chunking::VoiceDetector> detector) : detector_(std::move(detector)) {}

  std::expected<std::string, std::string> recognize_piece(std::span<const float> samples, std::uint32_t) override {
    std::lock_guard lock(mutex_);
    pieces_.push_back(samples.size());
    cv_.notify_all();
    if (fail_at_ && *fail_at_ == pieces_.size()) return std::unexpected(std::string("認識に失敗しました: 結果を取得できません"));
    return "[" + std::to_string(samples.size()) + "]";
  }
  std::optional<chunking::VoiceDetector> take_segment_vad() override {
    std::lock_guard lock(mutex_);
    return std::exchange(detector_, std::nullopt);
  }
  void return_segment_vad(chunking::VoiceDetector detector) override {
    std::lock_guard lock(mutex_);
    if (!detector_) detector_.emplace(std::move(detector));
    ++returns_;
    cv_.notify_all();
  }

  // The n-th piece (from 1) fails.
  void fail_piece(std::size_t n) {
    std::lock_guard lock(mutex_);
    fail_at_ = n;
  }
  [[nodiscard]] std::vector<std::size_t> pieces() const {
    std::lock_guard lock(mutex_);
    return pieces_;
  }
  [[nodiscard]] bool has_detector() const {
    std::lock_guard lock(mutex_);
    return detector_.has_value();
  }
  // Waits (at most 60 s: sanitizer builds on a loaded machine are slow) until
  // `n` pieces were recognised; false on time-out.
  bool wait_for_pieces(std::size_t n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return pieces_.size() >= n; });
  }
  // Waits (at most 60 s) until the detector came back `n` times.
  bool wait_for_returns(int n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return returns_ >= n; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<chunking::VoiceDetector> detector_;
  std::vector<std::size_t> pieces_;
  std::optional<std::size_t> fail_at_;
  int returns_ = 0;
};

}  // namespace parlowen::testing
