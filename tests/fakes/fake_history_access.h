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

  bool persisted_flag = true;
  std::optional<nlohmann::ordered_json> latest;
  std::optional<home::HistoryFailure> failure;
};

}  // namespace parlowen::testing
