#pragma once
// Records the recording ids the paste job was run for; reports nothing.

#include <mutex>
#include <vector>

#include "controller/effect_seams.h"

namespace parlowen::testing {

class FakePasteJob final : public controller::PasteJob {
 public:
  void paste_job_thread(std::shared_ptr<controller::Controller>, controller::RecordingId id) override {
    std::lock_guard lock(mutex_);
    ids_.push_back(id);
  }
  [[nodiscard]] std::vector<controller::RecordingId> ids() const {
    std::lock_guard lock(mutex_);
    return ids_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<controller::RecordingId> ids_;  // guarded by mutex_
};

}  // namespace parlowen::testing
