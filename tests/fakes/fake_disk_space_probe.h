#pragma once
// A DiskSpaceProbe that reports whatever the test sets.

#include <mutex>
#include <optional>

#include "llm_model/disk_space.h"

namespace parlowen::testing {

class FakeDiskSpaceProbe final : public llm_model::DiskSpaceProbe {
 public:
  // nullopt makes the probe fail.
  void set_free(std::optional<std::uint64_t> bytes) {
    std::lock_guard lock(mutex_);
    free_ = bytes;
  }
  std::expected<std::uint64_t, std::error_code> free_disk_space(const std::filesystem::path& folder) override {
    std::lock_guard lock(mutex_);
    asked_ = folder;
    if (!free_) return std::unexpected(std::make_error_code(std::errc::io_error));
    return *free_;
  }
  [[nodiscard]] std::filesystem::path asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::uint64_t> free_ = 1ULL << 50;  // guarded by mutex_
  std::filesystem::path asked_;                     // guarded by mutex_
};

}  // namespace parlowen::testing
