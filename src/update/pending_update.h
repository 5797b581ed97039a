#pragma once
// The record of an update whose new version has not yet said it is up, so
// that a watcher that dies (a logout right after the update) cannot leave a
// version that never comes up as "current" for good:
//
//   <root>/update-pending.json   0600, replaced atomically
//   {"version":"2.0.0","previous":"1.0.0",
//    "watcher":{"pid":4240,"since":918200},"attempt":{"pid":4242,"since":918273}}
//
// The install writes it, with neither process, before "current" moves; the
// watcher notes itself when it starts, and the start of the new version
// notes itself as the attempt. A process is its pid and the kernel's start
// time of it, so a reused pid is no match. Every start looks at it first
// (settle_pending_update). Something at the record's place that does not
// read as a record whose `previous` is a folder beside "current" is removed
// and the start goes on as if there were none: going back must never point
// "current" at, or start a program from, anywhere else. A start of the
// version the record names then:
//
//   - started by the watcher: it notes itself and goes on; the watcher
//     judges it;
//   - started otherwise while the attempt's process runs (a second start
//     during the first one's start-up), or before any attempt while the
//     watcher runs (it is about to start the version): it goes on and the
//     single-instance lock decides;
//   - started otherwise after the attempt's process ended without saying it
//     was up (the watcher died with it, or before it could judge it):
//     "current" goes back to the previous version, the record goes and the
//     previous version replaces this process;
//   - started otherwise before any attempt, with no watcher running (it died
//     before it started the version): it hands over to a new watcher of its
//     own program and ends, and the watch runs as after the install.
//
// A start that has run its start-up clears the record (confirm_pending_update),
// and so does the watcher when it hears the word or rolls back. Going back
// moves "current" away from the version, so a hung version is started again
// at most once (by the hand-over's watcher) and never alternates with the
// previous one. A version whose program cannot run at all (it fails to load)
// never reads the record: only the watcher guards against that one.
//
// Main thread at the top of start-up, or the single-threaded watcher; the
// disk is written with fsync.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/install_layout.h"
#include "update/updater_error.h"

namespace parlowen::update {

inline constexpr std::string_view kPendingUpdateFile = "update-pending.json";

// One process: its pid and its start time in clock ticks after boot.
struct RecordedProcess {
  pid_t pid = 0;
  std::uint64_t since = 0;

  friend bool operator==(const RecordedProcess&, const RecordedProcess&) = default;
};

struct PendingUpdate {
  std::string version;                  // the folder "current" was moved to
  std::filesystem::path previous;       // the folder it named before
  std::optional<RecordedProcess> watcher;  // the watch over `version`
  std::optional<RecordedProcess> attempt;  // the start of `version` that has not said it is up

  friend bool operator==(const PendingUpdate&, const PendingUpdate&) = default;
};

// Writes the record in <root> (temporary file, fsync, rename, 0600). Io.
[[nodiscard]] std::expected<void, UpdaterError> write_pending_update(const std::filesystem::path& root,
                                                                    const PendingUpdate& pending);
// The record in <root>; nullopt when there is none or it does not read as
// one: only a regular file at <root>/update-pending.json is read (not a link,
// not a FIFO), and both versions must be plain names, `previous` that of a
// real folder in <root> (not a link to elsewhere).
[[nodiscard]] std::optional<PendingUpdate> read_pending_update(const std::filesystem::path& root);
// Removes the record when it names `version`.
void clear_pending_update(const std::filesystem::path& root, std::string_view version);

// This process; nullopt when /proc cannot tell.
[[nodiscard]] std::optional<RecordedProcess> this_process();
// Whether the process still runs (a zombie does not).
[[nodiscard]] bool process_runs(const RecordedProcess& process);

// The watcher of `version` notes itself in a record naming that version.
void note_pending_update_watcher(const std::filesystem::path& root, std::string_view version);

// Undoes the move of "current" to `version`: when "current" still names it,
// it goes back to `previous` (or is removed when `previous` is empty), and a
// record naming `version` is removed.
void undo_update(const std::filesystem::path& root, std::string_view version, const std::filesystem::path& previous);

// The check at the top of a start of `layout.running_version`. `args` are
// the start's arguments after the program path, without the update's own
// options; `watched` tells whether a watcher started it. nullopt: go on with
// the start. A value: end the process with it now (0 after handing over to a
// watcher, 1 when the previous version could not be started). Going back
// replaces this process with the previous version and returns only when that
// fails.
[[nodiscard]] std::optional<int> settle_pending_update(const InstallLayout& layout,
                                                       const std::vector<std::string>& args, bool watched);

// The start of `layout.running_version` has run: clears a record naming it.
void confirm_pending_update(const InstallLayout& layout);

}  // namespace parlowen::update
