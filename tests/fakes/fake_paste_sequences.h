#pragma once
// Paste sequences that answer scripted results and record what they were
// asked to paste. With nothing scripted a paste answers Pasted.
//
// Locks: mutex_ guards everything; any thread.

#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "controller/paste_job.h"

namespace parlowen::testing {

class FakePasteSequences final : public controller::PasteSequences {
 public:
  struct Call {
    bool repaste = false;
    std::optional<controller::WindowHandle> window;
    std::string text;
  };

  paste::PasteResult paste(std::optional<controller::WindowHandle> target, std::string_view text) override {
    return next({false, target, std::string(text)});
  }
  paste::PasteResult repaste(controller::WindowHandle window, std::string_view text) override {
    return next({true, window, std::string(text)});
  }

  void script(paste::PasteResult result) {
    std::lock_guard lock(mutex_);
    results_.push_back(std::move(result));
  }
  // The next paste throws, as a sequence that breaks down.
  bool throws = false;

  [[nodiscard]] std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  paste::PasteResult next(Call call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    if (throws) throw std::runtime_error("paste broke down");
    if (results_.empty()) return paste::PasteCode::Pasted;
    paste::PasteResult result = std::move(results_.front());
    results_.pop_front();
    return result;
  }

  mutable std::mutex mutex_;
  std::deque<paste::PasteResult> results_;
  std::vector<Call> calls_;
};

}  // namespace parlowen::testing
