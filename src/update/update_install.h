#pragma once
// The install routine: takes an offered release from "available" or
// "install-failed" to the installer. It checks the feed once more, downloads
// the package while watching for stalls, waits until no dictation runs (the
// controller refuses new recordings meanwhile) and hands the package to the
// updater service, which starts the new version and ends the process. The
// page's install_update command and the tray's update task run it.
//
// Threads: install_available_update blocks its thread from the re-check to
// the hand-over (the whole download included), so callers run it on the
// blocking pool. The idle check and the install run on that same thread,
// each guarded like a job: an exception ending one is its failure. No lock
// is held while waiting; the controller's dispatch lock is taken only to set
// or clear its update-wait flag.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string_view>

#include "update/update_app.h"

namespace parlowen::update {

// Why the routine stopped without handing over to the installer.
enum class InstallStopReason : std::uint8_t {
  Unavailable,  // no release offered, or an installation already runs
  Gone,         // the re-check found no newer release
  Download,     // the re-check or the download failed, or the download stalled
  Verify,       // the package failed verification
  Install,      // handing over to the installer failed
};

// "unavailable", "gone", "download", "verify", "install": the page's error
// code and the tray line's kind.
[[nodiscard]] std::string_view install_stop_reason_text(InstallStopReason reason);

// The download is abandoned when no data arrived for more than this many
// whole seconds (counted from its start until the first chunk).
inline constexpr std::int64_t kStallLimitSeconds = 59;
// How long one wait for the download lasts before the stall is checked.
inline constexpr std::chrono::seconds kDownloadWatchSlice{1};
// The pause between two idle checks of the controller.
inline constexpr std::chrono::milliseconds kIdlePollInterval{200};

// Runs the whole routine. Success means the updater service returned without
// ending the process; a real hand-over never returns. Needs app.home.
[[nodiscard]] std::expected<void, InstallStopReason> install_available_update(const UpdateApp& app);

// The tray's update task: without a home record it ends at once; otherwise it
// runs the routine and writes a stop as
// "トレイからの更新を終えられませんでした（種別: {reason}）".
void run_update_task(const UpdateApp& app);

}  // namespace parlowen::update
