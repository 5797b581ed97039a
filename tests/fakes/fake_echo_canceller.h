#pragma once
// An echo canceller whose output is easy to tell from its input: it scales
// the capture frame by `gain` (default −1). Frames can be told to fail, and it
// counts the frames it saw. Its state is shared through a Counters record so a
// test can look after the canceller went into a SharedEchoCanceller.

#include <memory>
#include <mutex>
#include <set>

#include "echo_cancel/echo_canceller.h"

namespace parlowen::testing {

class FakeEchoCanceller : public echo_cancel::EchoCanceller {
 public:
  struct Counters {
    std::mutex mutex;
    int render_frames = 0;             // guarded by mutex
    int capture_frames = 0;            // guarded by mutex
    std::set<int> failing_captures;    // capture frame numbers (0-based) that fail; guarded by mutex
    std::vector<float> last_render;    // guarded by mutex
    std::vector<float> renders;        // every render sample, in order; guarded by mutex
    std::vector<float> captures;       // every capture sample as given, in order; guarded by mutex
  };

  explicit FakeEchoCanceller(std::shared_ptr<Counters> counters, float gain = -1.0f)
      : counters_(std::move(counters)), gain_(gain) {}

  std::expected<void, std::string> process_render(std::span<const float, echo_cancel::kFrameSamples> r) override {
    std::lock_guard lock(counters_->mutex);
    ++counters_->render_frames;
    counters_->last_render.assign(r.begin(), r.end());
    counters_->renders.insert(counters_->renders.end(), r.begin(), r.end());
    return {};
  }
  std::expected<void, std::string> process_capture(std::span<float, echo_cancel::kFrameSamples> c) override {
    std::lock_guard lock(counters_->mutex);
    const int index = counters_->capture_frames++;
    counters_->captures.insert(counters_->captures.end(), c.begin(), c.end());
    if (counters_->failing_captures.contains(index)) return std::unexpected(std::string("scripted failure"));
    for (float& x : c) x *= gain_;
    return {};
  }

 private:
  std::shared_ptr<Counters> counters_;
  float gain_;
};

}  // namespace parlowen::testing
