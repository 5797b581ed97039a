// statvfs behind DiskSpaceProbe.
#include "llm_model/disk_space.h"

#include <sys/statvfs.h>

#include <cerrno>

namespace parlowen::llm_model {
namespace {

// Answers each free-space query with one statvfs call and keeps no state, turning a failure's
// errno into an error_code.
class StatvfsProbe final : public DiskSpaceProbe {
 public:
  std::expected<std::uint64_t, std::error_code> free_disk_space(const std::filesystem::path& folder) override {
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    // Both factors are widened first, so the product is 64-bit even where the fields are narrower.
    return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
  }
};

}  // namespace

std::shared_ptr<DiskSpaceProbe> statvfs_disk_space_probe() { return std::make_shared<StatvfsProbe>(); }

}  // namespace parlowen::llm_model
