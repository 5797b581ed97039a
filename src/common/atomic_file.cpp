// Atomic file replacement; see atomic_file.h.
#include "common/atomic_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

#include "common/unique_fd.h"

namespace parlowen {
namespace {

// Syncs the folder so the rename itself survives a crash. Best effort.
void sync_parent(const std::filesystem::path& path) {
  // A bare name such as "a.json" has an empty parent path, which open would refuse; "." names the
  // folder the file lies in.
  const auto parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  UniqueFd dir{::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir) (void)::fsync(dir.get());
}

// The failure of `step` with errno as its cause; read errno before any other call.
std::unexpected<FileFailure> failed(FileError step) {
  return std::unexpected(FileFailure{step, std::error_code(errno, std::generic_category())});
}

// Takes over the open temporary and carries it through write, sync, close and rename. A failure at
// any of these checked steps removes the temporary and leaves `path` as it was.
std::expected<void, FileFailure> finish(UniqueFd fd, const std::string& tmp, const std::filesystem::path& path,
                                        std::string_view bytes) {
  auto fail = [&](FileError e) {
    // Built first, because closing and unlinking can overwrite errno.
    auto failure = failed(e);
    fd.reset();
    ::unlink(tmp.c_str());
    return failure;
  };
  if (!write_all(fd.get(), bytes)) return fail(FileError::Write);
  // The bytes must be on disk before the rename; otherwise a crash could leave `path` naming a
  // file with missing contents.
  if (::fsync(fd.get()) != 0) return fail(FileError::Sync);
  fd.reset();
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(FileError::Rename);
  // The replacement has already happened, so a failure here is not reported.
  sync_parent(path);
  return {};
}

std::expected<void, FileError> step_only(const std::expected<void, FileFailure>& result) {
  if (!result) return std::unexpected(result.error().step);
  return {};
}

}  // namespace

// Each round drops what was accepted: if 4 of 10 bytes are written, the next call gets the
// remaining 6. Empty input succeeds without a write.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string_view display_text(FileError e) {
  switch (e) {
    case FileError::CreateTemp: return "一時ファイルを作成できませんでした";
    case FileError::Write: return "ファイルに書き込めませんでした";
    case FileError::Sync: return "ファイルをディスクに書き出せませんでした";
    case FileError::Rename: return "ファイルを置き換えられませんでした";
  }
  // Reached only by a value outside the enumerators, which is undefined behaviour; a new FileError
  // needs its own case above.
  std::unreachable();
}

std::expected<void, FileFailure> replace_file(const std::filesystem::path& path, std::string_view bytes,
                                              mode_t mode) {
  // Placed beside the target because rename cannot cross file systems. mkostemp overwrites the six
  // X's in place, so afterwards tmp holds the real name that the rename and the clean-up need.
  std::string tmp = path.string() + ".XXXXXX";
  UniqueFd fd{::mkostemp(tmp.data(), O_CLOEXEC)};  // 0600 until the mode is set
  if (!fd) return failed(FileError::CreateTemp);
  // Unlike a mode given at creation, fchmod is not reduced by the umask, and the bits are set
  // before the file appears under `path`. A failure counts as CreateTemp.
  if (::fchmod(fd.get(), mode) != 0) {
    auto failure = failed(FileError::CreateTemp);
    fd.reset();
    ::unlink(tmp.c_str());
    return failure;
  }
  return finish(std::move(fd), tmp, path, bytes);
}

std::expected<void, FileError> write_file_atomically(const std::filesystem::path& path,
                                                     std::string_view bytes) {
  return step_only(replace_file(path, bytes, 0644));
}

// `temporary` must be on the same file system as `path`, or the rename fails. Since its name is
// fixed, two writers at once would truncate and write the same file.
std::expected<void, FileError> write_file_atomically_via(const std::filesystem::path& path,
                                                         const std::filesystem::path& temporary,
                                                         std::string_view bytes, mode_t mode) {
  UniqueFd fd{::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode)};
  if (!fd) return std::unexpected(FileError::CreateTemp);
  if (::fchmod(fd.get(), mode) != 0) {
    fd.reset();
    ::unlink(temporary.c_str());
    return std::unexpected(FileError::CreateTemp);
  }
  return step_only(finish(std::move(fd), temporary.string(), path, bytes));
}

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path) {
  // One below the maximum, because read_fd_at_most adds one to the limit. With the maximum itself
  // the sum would wrap to 0, the first read would ask for 0 bytes, and any file would look empty.
  return read_file_at_most(path, std::numeric_limits<std::size_t>::max() - 1);
}

std::expected<std::string, std::error_code> read_file_at_most(const std::filesystem::path& path,
                                                              std::size_t max_bytes) {
  UniqueFd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (!fd) return std::unexpected(std::error_code(errno, std::generic_category()));
  return read_fd_at_most(fd.get(), max_bytes);
}

// With a limit of 10, a 10-byte file is read by asking for 11 and getting 10, then asking for 1
// and getting 0, which ends the loop. An 11-byte file fills the first request and fails. The size
// asked for never reaches 0, as out holds at most max_bytes at the top of each round.
std::expected<std::string, std::error_code> read_fd_at_most(int fd, std::size_t max_bytes) {
  std::string out;
  char buf[65536];
  for (;;) {
    // One byte past the limit tells a file of exactly the limit from a longer one.
    const std::size_t want = std::min(sizeof buf, max_bytes + 1 - out.size());
    const ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > max_bytes) return std::unexpected(std::make_error_code(std::errc::file_too_large));
  }
  return out;
}

UniqueFd open_regular_file(const std::filesystem::path& path, int flags, mode_t mode) {
  // O_NONBLOCK keeps a FIFO from holding up the open, O_NOFOLLOW refuses a link at the last path
  // component, and O_NOCTTY keeps a terminal from becoming the controlling one.
  UniqueFd fd{::open(path.c_str(), flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode)};
  if (!fd) return fd;
  struct stat info {};
  // Asks about the opened descriptor, not the path, so the answer holds for this very file even if
  // the path is replaced meanwhile.
  if (::fstat(fd.get(), &info) != 0) return {};
  if (!S_ISREG(info.st_mode)) {
    // fstat succeeded and set no error, so the reason is set by hand.
    errno = EINVAL;
    return {};
  }
  // Only the open was not to wait; reads and writes of a regular file do not
  // block either way, but the caller gets the descriptor as it asked for it.
  const int status = ::fcntl(fd.get(), F_GETFL);
  // Clears just this one flag, so others the caller asked for, such as O_APPEND, stay set.
  if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return {};
  return fd;
}

}  // namespace parlowen
