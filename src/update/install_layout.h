#pragma once
// Where the installed program lives, taken from the running executable:
//
//   <home>/.local/lib/parlowen/1.3.0/bin/parlowen   the running version
//   <home>/.local/lib/parlowen/1.4.0/...            another version
//   <home>/.local/lib/parlowen/current -> 1.3.0     relative link
//
// An update writes only inside that root: a new version folder and the link
// "current". A program started from anywhere else (a build tree, /usr/bin, a
// copy elsewhere) has no layout, and an update of it is refused.
//
// Pure path checks plus a few reads of the file system; any thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace parlowen::update {

struct InstallLayout {
  std::filesystem::path root;                         // the versions and the link "current"
  std::filesystem::path executable = "bin/parlowen";  // inside a version folder
  std::string running_version;                        // the folder this process runs from
  std::vector<std::string> args;                      // given to the new version before "--after-update <pid>"
};

enum class LayoutError : std::uint8_t {
  NoExecutable,    // the running executable's path cannot be read
  NotInstalled,    // the executable is not <...>/lib/parlowen/<version>/bin/parlowen
  VersionFolder,   // the version folder is not named after the running version
  CurrentNotLink,  // <root>/current exists and is not a symbolic link
};

[[nodiscard]] std::string_view display_text(LayoutError error);

// Whether `name` is a single plain folder name: not empty, no "/", not "."
// or "..", so that <root>/<name> stays a folder directly in root.
[[nodiscard]] bool plain_name(std::string_view name);

// The layout that `executable` (an absolute path with links resolved, as
// /proc/self/exe gives it) runs from, given the running version.
[[nodiscard]] std::expected<InstallLayout, LayoutError> install_layout_of(const std::filesystem::path& executable,
                                                                          std::string_view version);

// install_layout_of the running process (/proc/self/exe).
[[nodiscard]] std::expected<InstallLayout, LayoutError> running_install_layout(std::string_view version);

}  // namespace parlowen::update
