#pragma once
// Replaces a file's contents so that readers see the old bytes or the new
// ones, never a mix.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "common/unique_fd.h"

namespace parlowen {

enum class FileError { CreateTemp, Write, Sync, Rename };
[[nodiscard]] std::string_view display_text(FileError e);

// Writes `bytes` to a new uniquely named temporary file beside `path`, syncs
// it and renames it over `path`; the file is readable by all (0644, for
// files other programs read, such as a start-at-login entry). On failure
// `path` is unchanged and no temporary is left. Blocks on disk I/O: never
// call it on the GTK main thread.
[[nodiscard]] std::expected<void, FileError>
write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// write_file_atomically's failure with the system's reason (from errno).
struct FileFailure {
  FileError step;
  std::error_code cause;
};
// write_file_atomically with the file's permission bits given, telling why a
// step failed. The rename replaces whatever is at `path`: a symbolic link
// there is replaced itself, its target is never written.
[[nodiscard]] std::expected<void, FileFailure> replace_file(const std::filesystem::path& path,
                                                           std::string_view bytes, mode_t mode);

// The same through a temporary file with a fixed name (for formats that name
// their temporary, such as settings.json.tmp), with the permission bits
// given (a temporary left by an earlier run gets them too). The caller
// serialises writers.
[[nodiscard]] std::expected<void, FileError>
write_file_atomically_via(const std::filesystem::path& path, const std::filesystem::path& temporary,
                          std::string_view bytes, mode_t mode);

// Writes all of `bytes` to `fd`, retrying short writes and EINTR. False on
// any other failure (errno tells which).
[[nodiscard]] bool write_all(int fd, std::string_view bytes);

// Reads a whole file. nullopt-like failure as an error code from errno.
[[nodiscard]] std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

// read_file of at most `max_bytes`: a longer file (or a device or pipe that
// gives more) fails with std::errc::file_too_large after reading one byte
// past the limit.
[[nodiscard]] std::expected<std::string, std::error_code> read_file_at_most(const std::filesystem::path& path,
                                                                          std::size_t max_bytes);

// Opens `path` with `flags` (and `mode` when they create it) only when it is
// a regular file: never through a symbolic link at `path`, and never waiting
// on a FIFO or device there (the open does not block, and anything but a
// regular file is closed again). The descriptor is close-on-exec and
// blocking. An empty UniqueFd when it cannot be opened or is not a regular
// file (errno tells why: ELOOP for a link, EINVAL for another kind of file).
[[nodiscard]] UniqueFd open_regular_file(const std::filesystem::path& path, int flags, mode_t mode = 0);

// read_file_at_most of an open file, from its current offset.
[[nodiscard]] std::expected<std::string, std::error_code> read_fd_at_most(int fd, std::size_t max_bytes);

}  // namespace parlowen
