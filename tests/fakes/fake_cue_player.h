#pragma once
// A cue player that records what it was asked to play and can be told to fail or throw.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sound/cue_player.h"

namespace parlowen::testing {

class FakeCuePlayer : public sound::CuePlayer {
 public:
  std::expected<void, std::string> play(std::span<const std::uint8_t> wav) override {
    std::lock_guard lock(mutex_);
    played_.push_back(wav.data());
    if (throws) throw std::runtime_error("cue player broke down");
    if (fail_with_) return std::unexpected(*fail_with_);
    return {};
  }
  void fail_with(std::string text) {
    std::lock_guard lock(mutex_);
    fail_with_ = std::move(text);
  }
  // When set, every play is recorded and then throws, as a fault.
  std::atomic<bool> throws{false};
  // The image addresses played, in order.
  std::vector<const std::uint8_t*> played() const {
    std::lock_guard lock(mutex_);
    return played_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<const std::uint8_t*> played_;  // guarded by mutex_
  std::optional<std::string> fail_with_;     // guarded by mutex_
};

}  // namespace parlowen::testing
