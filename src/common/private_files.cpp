// Private folders and files; see private_files.h.
#include "common/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/unique_fd.h"

namespace parlowen {
namespace {

std::unexpected<std::error_code> system_error() {
  return std::unexpected(std::error_code(errno, std::generic_category()));
}

}  // namespace

std::expected<void, std::error_code> make_private_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    std::filesystem::create_directories(folder.parent_path(), ec);
    if (ec) return std::unexpected(ec);
  }
  if (::mkdir(folder.c_str(), kPrivateFolderMode) == 0) {
    // The umask can only take bits away, and 0700 has none it may take.
    return {};
  }
  if (errno != EEXIST) return system_error();
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return system_error();
  if (!S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::not_a_directory));
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), kPrivateFolderMode) != 0) return system_error();
  return {};
}

bool make_fd_private(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  if ((st.st_mode & 077) == 0) return true;
  return ::fchmod(fd, st.st_mode & 0700) == 0;
}

std::expected<void, std::error_code> make_private_file(const std::filesystem::path& file) {
  UniqueFd fd{::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, kPrivateFileMode)};
  if (!fd) return system_error();
  if (!make_fd_private(fd.get())) return system_error();
  return {};
}

}  // namespace parlowen
