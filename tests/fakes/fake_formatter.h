#pragma once
// A formatter whose behaviour the test supplies, counting its calls.
//
// Locks: calls_ is atomic; the behaviour must be safe to call from the
// threads the test uses.

#include <atomic>
#include <functional>
#include <utility>

#include "formatting/formatter.h"

namespace parlowen::testing {

class FakeFormatter final : public formatting::Formatter {
 public:
  using Behaviour = std::function<std::expected<formatting::FormatResult, formatting::FormatError>(std::string_view)>;
  explicit FakeFormatter(Behaviour behaviour) : behaviour_(std::move(behaviour)) {}

  std::expected<formatting::FormatResult, formatting::FormatError> format(std::string_view text) const override {
    ++calls_;
    return behaviour_(text);
  }
  [[nodiscard]] int calls() const { return calls_.load(); }

 private:
  Behaviour behaviour_;
  mutable std::atomic<int> calls_{0};
};

}  // namespace parlowen::testing
