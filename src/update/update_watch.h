#pragma once
// The watch over a version an update has just started, so that a version
// that cannot start never leaves the user without a program. The replaced
// process cannot watch: it must end before the new version can take the
// single-instance lock. So it starts its own program as a small watcher and
// ends:
//
//   parlowen --watch-update <root> <executable> <new version> <rollback> <old pid> <limit ms> [args...]
//
// The watcher waits for the old process to end, then starts
// "<root>/current/<executable> [args...] --after-update <old pid>
// --update-confirm-fd 3" with one end of a socket pair as its fd 3, and
// waits up to the limit for the new version to write one byte: its word that
// it holds the single-instance lock and has run its start-up. With the word
// the watcher ends. Without it (the new version ended, or the time ran out
// and the watcher ends the new version's process group), "current" goes back
// to <rollback> (when it still names the new version) and
// "<root>/<rollback>/<executable> [args...]" starts again. The watcher notes
// itself in the pending-update record (pending_update.h) and removes it with
// the word or the roll-back, so that a start after a watcher that died knows
// what became of the new version.
//
// The watcher is the replaced version's own program, which the install keeps.
// It is single-threaded and runs before anything else in the process.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlowen::update {

inline constexpr std::string_view kWatchUpdateOption = "--watch-update";
// A start up to the end of the start-up hook took 1.4 to 1.8 s on the
// development machine (sanitizer build, shared with other builds); 30 s
// leaves a wide margin for a slow or loaded machine and a cold disk, while a
// user left without a program waits at most that long for the previous one.
inline constexpr std::chrono::seconds kConfirmLimit{30};

struct UpdateWatch {
  std::filesystem::path root;            // the versions and the link "current"
  std::filesystem::path executable;      // inside a version folder: bin/parlowen
  std::string new_version;               // the folder "current" names now
  std::filesystem::path rollback;        // what "current" named before; empty: remove the link, start nothing
  pid_t old_pid = 0;                     // the replaced process
  std::chrono::milliseconds limit = kConfirmLimit;
  std::vector<std::string> args;         // given to the version started

  friend bool operator==(const UpdateWatch&, const UpdateWatch&) = default;
};

// The watcher's arguments after its program path, kWatchUpdateOption first.
[[nodiscard]] std::vector<std::string> watch_args(const UpdateWatch& watch);
// The watch that `args` (the program path first) asks for; nullopt when they
// do not start with kWatchUpdateOption or do not read as watch_args gives them.
[[nodiscard]] std::optional<UpdateWatch> read_watch_args(const std::vector<std::string>& args);

// Runs the watch. Answers the process's exit code: 0 when the new version
// said it is up, 1 when the previous version was started again (or could not
// be), 2 for arguments that are not a watch. Blocks up to twice the limit.
[[nodiscard]] int run_update_watch(const UpdateWatch& watch);
[[nodiscard]] int run_update_watch(const std::vector<std::string>& args);

}  // namespace parlowen::update
