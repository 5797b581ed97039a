#pragma once
// Free space of a folder's volume, behind a seam so that tests can report
// any amount.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <system_error>

namespace parlowen::llm_model {

class DiskSpaceProbe {
 public:
  virtual ~DiskSpaceProbe() = default;
  // Bytes available to the calling user on the volume of `folder`. Any thread.
  [[nodiscard]] virtual std::expected<std::uint64_t, std::error_code> free_disk_space(
      const std::filesystem::path& folder) = 0;
};

// statvfs: f_bavail blocks of f_frsize bytes.
[[nodiscard]] std::shared_ptr<DiskSpaceProbe> statvfs_disk_space_probe();

}  // namespace parlowen::llm_model
