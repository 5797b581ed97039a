#pragma once
// Records the limit and microphone-lost reports of captures and watchdogs.

#include <cstdint>
#include <mutex>
#include <vector>

#include "audio/recording_writer.h"

namespace parlowen::testing {

class FakeCaptureListener : public audio::CaptureListener {
 public:
  void limit_reached(std::uint64_t id) override {
    std::lock_guard lock(mutex_);
    limits_.push_back(id);
  }
  void microphone_lost(std::uint64_t id) override {
    std::lock_guard lock(mutex_);
    lost_.push_back(id);
  }
  std::vector<std::uint64_t> limits() const {
    std::lock_guard lock(mutex_);
    return limits_;
  }
  std::vector<std::uint64_t> lost() const {
    std::lock_guard lock(mutex_);
    return lost_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::uint64_t> limits_;  // guarded by mutex_
  std::vector<std::uint64_t> lost_;    // guarded by mutex_
};

}  // namespace parlowen::testing
