#pragma once
// A plain in-memory recording buffer for tests of the code that writes and
// reads one (mutex + vector, capped at kMaxRecordingSamples).

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

#include "audio/recording_store.h"

namespace parlowen::testing {

class TestRecordingStore : public audio::RecordingStore {
 public:
  audio::AppendOutcome append_within_limit(std::span<const std::int16_t> chunk) override {
    std::lock_guard lock(mutex_);
    const std::size_t previous = samples_.size();
    const std::size_t room = previous < audio::kMaxRecordingSamples ? audio::kMaxRecordingSamples - previous : 0;
    const std::size_t take = std::min(room, chunk.size());
    samples_.insert(samples_.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(take));
    return {previous, take};
  }
  std::size_t sample_count() const override {
    std::lock_guard lock(mutex_);
    return samples_.size();
  }
  void copy_last(std::size_t n, std::vector<std::int16_t>& out) const override {
    std::lock_guard lock(mutex_);
    const std::size_t k = std::min(n, samples_.size());
    out.assign(samples_.end() - static_cast<std::ptrdiff_t>(k), samples_.end());
  }
  bool copy_from(std::size_t position, std::vector<std::int16_t>& out) const override {
    std::lock_guard lock(mutex_);
    if (samples_.size() < position) return false;
    out.assign(samples_.begin() + static_cast<std::ptrdiff_t>(position), samples_.end());
    return true;
  }
  std::vector<std::int16_t> take_all() override {
    std::lock_guard lock(mutex_);
    return std::exchange(samples_, {});
  }
  // Test access: a copy of the content.
  std::vector<std::int16_t> snapshot() const {
    std::lock_guard lock(mutex_);
    return samples_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::int16_t> samples_;  // guarded by mutex_
};

inline audio::RecordingStoreFactory test_store_factory() {
  return [] { return std::make_shared<TestRecordingStore>(); };
}

}  // namespace parlowen::testing
