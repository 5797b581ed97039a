/*
 * Carries out the move's file operations with std::filesystem, through the overloads that report
 * system failures in an error_code, and returns those as values. The existence check and the
 * listing look at an entry itself and do not follow a symbolic link.
 */
#include "data_location/migration_fs.h"

namespace parlowen::data_location {
namespace {

namespace fs = std::filesystem;

class SystemMigrationFs final : public MigrationFs {
 public:
  std::expected<void, std::error_code> migration_rename(const fs::path& from, const fs::path& to) override {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) return std::unexpected(ec);
    return {};
  }

  std::expected<void, std::error_code> migration_copy_file(const fs::path& from, const fs::path& to) override {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::none, ec);
    if (ec) return std::unexpected(ec);
    return {};
  }

  std::expected<bool, std::error_code> migration_path_exists(const fs::path& path) override {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    // Must come before the test of ec, which is also set for a missing path; the other way round,
    // absence would be reported as an error.
    if (status.type() == fs::file_type::not_found) return false;  // ENOENT or ENOTDIR
    if (ec) return std::unexpected(ec);
    return true;
  }

  std::expected<std::vector<FolderEntry>, std::error_code> migration_list_folder(const fs::path& folder) override {
    std::vector<FolderEntry> entries;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::unexpected(ec);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return std::unexpected(ec);
      const fs::file_status status = it->symlink_status(ec);
      if (ec) return std::unexpected(ec);
      entries.push_back({it->path().filename().string(), status.type() == fs::file_type::directory});
    }
    // A failed increment makes the iterator equal to the end, so the loop is left before its first
    // check can see the error. Without this test a partial listing would be returned as complete.
    if (ec) return std::unexpected(ec);
    return entries;
  }
};

}  // namespace

MigrationFs& system_migration_fs() {
  static SystemMigrationFs fs;
  return fs;
}

}  // namespace parlowen::data_location
