#pragma once
// Keeps what each post-recording thread was handed (not the controller, which
// would make a reference cycle through the runner); reports nothing.

#include <mutex>
#include <vector>

#include "controller/effect_seams.h"

namespace parlowen::testing {

class FakePostRecordingPipeline final : public controller::PostRecordingPipeline {
 public:
  void post_recording_thread(std::shared_ptr<controller::Controller>,
                             controller::PostRecordingInput input) override {
    std::lock_guard lock(mutex_);
    inputs_.push_back(std::move(input));
  }

  // The inputs received so far, oldest first. Test thread only, after the
  // bodies have run.
  std::vector<controller::PostRecordingInput>& inputs() { return inputs_; }
  [[nodiscard]] std::size_t runs() const {
    std::lock_guard lock(mutex_);
    return inputs_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<controller::PostRecordingInput> inputs_;                // guarded by mutex_
};

}  // namespace parlowen::testing
