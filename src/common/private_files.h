#pragma once
// The user's files are theirs alone: the folders that hold them are 0700 and
// the files 0600, whatever the umask. These helpers create them that way and
// narrow what an earlier version left open to others.
//
// Any thread; they block on the disk.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <system_error>

namespace parlowen {

inline constexpr mode_t kPrivateFolderMode = 0700;
inline constexpr mode_t kPrivateFileMode = 0600;

// Creates `folder` with mode 0700 (missing parents get the usual mode), or
// narrows an existing one to 0700 when its group or others have any access.
// A symbolic link to a folder is followed. Fails with the system's reason,
// ENOTDIR when something other than a folder is there.
[[nodiscard]] std::expected<void, std::error_code> make_private_folder(const std::filesystem::path& folder);

// Creates `file` empty with mode 0600 when it is missing, or narrows an
// existing one to 0600 when its group or others have any access. Its parent
// folder must exist. Fails with the system's reason.
[[nodiscard]] std::expected<void, std::error_code> make_private_file(const std::filesystem::path& file);

// Narrows the open file `fd` to 0600 when its group or others have any
// access; false (errno set) when that fails.
[[nodiscard]] bool make_fd_private(int fd);

}  // namespace parlowen
