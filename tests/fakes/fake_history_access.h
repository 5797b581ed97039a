#pragma once
// A history store that answers what the test put in it.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "home/store_access.h"

namespace parlowen::testing {

class FakeHistoryAccess final : public home::HistoryAccess {
 public:
  bool persisted() const override { return persisted_flag; }
  std::expected<std::optional<nlohmann::ordered_json>, home::HistoryFailure> latest_entry_json() const override {
    if (failure) return std::unexpected(*failure);
    return latest;
  }
  std::expected<void, home::HistoryFailure> set_history_outcome(std::int64_t id, std::string_view outcome) override {
    std::lock_guard lock(mutex_);
    outcomes_.emplace_back(id, std::string(outcome));
    if (outcome_failure) return std::unexpected(*outcome_failure);
    return {};
  }
  // (row, outcome) pairs written, oldest first.
  [[nodiscard]] std::vector<std::pair<std::int64_t, std::string>> outcomes() const {
    std::lock_guard lock(mutex_);
    return outcomes_;
  }

  bool persisted_flag = true;
  std::optional<nlohmann::ordered_json> latest;
  std::optional<home::HistoryFailure> failure;
  std::optional<home::HistoryFailure> outcome_failure;  // set_history_outcome fails with it

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::int64_t, std::string>> outcomes_;  // guarded by mutex_
};

}  // namespace parlowen::testing
