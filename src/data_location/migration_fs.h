#pragma once
// The four basic file operations of the data-folder move, behind a seam so
// that tests can make any one of them fail.
//
// Entry names are the file system's own bytes: the move works on them and
// only converts them (invalid UTF-8 replaced) for log lines, so an entry with
// a name that is not valid UTF-8 still moves.
//
// Threads: the system implementation is stateless; any thread.

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace parlowen::data_location {

struct FolderEntry {
  std::string name;        // the entry's name as the file system stores it
  bool is_folder = false;  // a folder, not a symbolic link to one
  friend bool operator==(const FolderEntry&, const FolderEntry&) = default;
};

class MigrationFs {
 public:
  virtual ~MigrationFs() = default;
  // Renames `from` to `to`, replacing a file at `to`.
  [[nodiscard]] virtual std::expected<void, std::error_code>
  migration_rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Copies one file; fails when `to` exists.
  [[nodiscard]] virtual std::expected<void, std::error_code>
  migration_copy_file(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // True when `path` names an entry (a dangling link included), false when
  // it is not found; any other failure is an error.
  [[nodiscard]] virtual std::expected<bool, std::error_code>
  migration_path_exists(const std::filesystem::path& path) = 0;
  // The entries of `folder` in the order the system gives them; an error on
  // any entry fails the whole listing.
  [[nodiscard]] virtual std::expected<std::vector<FolderEntry>, std::error_code>
  migration_list_folder(const std::filesystem::path& folder) = 0;
};

// The real file system.
[[nodiscard]] MigrationFs& system_migration_fs();

}  // namespace parlowen::data_location
