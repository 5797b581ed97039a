#pragma once
// Installing a verified update package: the package is a tar archive
// (optionally compressed) of one version's install folder. It is unpacked
// into a folder of its own beside the installed versions, the new version is
// recorded as waiting for its word (pending_update.h), the link "current"
// is swapped to it in one rename, the running version's own program is
// started detached as the watcher that starts the new version and puts
// "current" back when it does not come up (update_watch.h), and this process
// ends.
//
//   <root>/1.3.0/bin/parlowen
//   <root>/1.4.0/bin/parlowen
//   <root>/current -> 1.4.0
//
// The new version is started as "<root>/current/bin/parlowen --after-update
// <this pid> ..." and waits for this process to end before it takes the
// single-instance lock. After a successful start of the watcher only the new
// version, the running one and the one "current" named before are kept (the
// watcher may go back to either); older version folders are removed.
//
// Unpacking refuses, rather than skips, every entry that could write outside
// the new folder: absolute paths, ".." components, hard links, device and
// other special files, and symbolic links whose target is absolute or climbs
// with "..". Nothing before the link swap touches the running version, so a
// failure up to there leaves it as it was.
//
// Threads: any thread that may block on the disk; install_package is called
// once per process at most (the hand-over).

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "update/install_layout.h"
#include "update/package_file.h"
#include "update/updater.h"

namespace parlowen::update {

// Starting the new version and ending this process.
class ProcessControl {
 public:
  virtual ~ProcessControl() = default;
  // Starts `program` with `args` (argv[0] is the program's path) in a session
  // of its own, standard input from /dev/null, without a shell, and returns
  // without waiting for it. InstallerStart when it cannot be started.
  [[nodiscard]] virtual std::expected<void, UpdaterError>
  start_detached(const std::filesystem::path& program, const std::vector<std::string>& args) = 0;
  // Ends the process with `code` after the exit hooks (common/exit_hooks.h)
  // and a flush of the standard streams, without running destructors (other
  // threads still run). The real one never returns.
  virtual void exit_process(int code) = 0;
};

// posix_spawn and _exit.
[[nodiscard]] std::shared_ptr<ProcessControl> make_process_control();

// Starts `program` as ProcessControl::start_detached does and answers its
// pid; `pass_fd`, when not -1, becomes the program's fd 3 (it must not be 3
// itself). InstallerStart when it cannot be started.
[[nodiscard]] std::expected<pid_t, UpdaterError> spawn_detached(const std::filesystem::path& program,
                                                               const std::vector<std::string>& args, int pass_fd);

// Points <root>/current at `target` (a name inside root, or the link's
// earlier target) in one rename, and syncs the folder. Io.
[[nodiscard]] std::expected<void, UpdaterError> point_current_at(const std::filesystem::path& root,
                                                                const std::filesystem::path& target);

// Unpacks `package` into <root>/<version> (a complete folder appears there
// only after every entry was written and synced; a folder of that name left
// by an earlier attempt is replaced, the running version's never). Answers
// the folder. The running version's speech models and their digest table
// (resources/models/, resources/models.sha256) are carried into the new
// folder unless the package brings its own. Fails with Archive (not a tar archive, or an unsafe entry),
// BadPackage (the executable is missing or not executable), BadVersion or Io.
[[nodiscard]] std::expected<std::filesystem::path, UpdaterError>
unpack_package(const PackageFile& package, std::string_view version, const InstallLayout& layout);

// The hand-over: unpack_package (skipped when "current" already names
// <root>/<version>), the pending-update record, then `before_exit`, then the
// link swap, the start of the
// watcher <root>/<running version>/<executable> with watch_args (which
// starts <root>/current/<executable>), the removal of older versions and
// exit code 0. When the watcher's start fails the link is put back and the
// record removed; Io or InstallerStart. Returns only on failure or when `process.exit_process`
// returned (a test's stand-in).
[[nodiscard]] std::expected<void, UpdaterError> install_package(const PackageFile& package, std::string_view version,
                                                                const InstallLayout& layout, ProcessControl& process,
                                                                const std::function<void()>& before_exit);

}  // namespace parlowen::update
