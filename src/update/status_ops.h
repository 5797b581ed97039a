#pragma once
// The operations that move the update status held in the home record, and
// the step that tells the page and the tray about a change.
//
// Allowed moves, and nothing else:
//   not-checked, up-to-date, check-failed -> checking       begin_update_check
//   checking -> up-to-date, available, check-failed          store_update_check_result
//   available, install-failed -> installing                  begin_update_install
//   installing -> installing (new version), up-to-date,
//                 install-failed (download)                  apply_install_recheck
//   installing -> install-failed (any reason)                fail_update_install
// An outcome that arrives in a status where it does not apply is dropped.
//
// Threads: any thread. Each operation takes the home record's update-status
// lock for its whole read-modify-write (that lock is always taken alone) and
// never emits, refreshes the tray or waits while holding it.

#include <chrono>
#include <optional>
#include <string>

#include "home/home_state.h"
#include "update/update_app.h"
#include "update/update_status.h"

namespace parlowen::update {

// Moves to "checking" and answers true from "not-checked", "up-to-date" or
// "check-failed"; answers false and changes nothing otherwise.
[[nodiscard]] bool begin_update_check(home::HomeState& home);

// While "checking": none gives "up-to-date", a version "available", failed
// "check-failed". Otherwise the outcome is dropped.
void store_update_check_result(home::HomeState& home, UpdateCheckOutcome outcome);

// From "available" or "install-failed": moves to "installing" with the same
// version and answers that version. Otherwise answers nothing.
[[nodiscard]] std::optional<std::string> begin_update_install(home::HomeState& home);

// While "installing": none gives "up-to-date" and Gone; failed gives
// "install-failed" (download) and Failed; a version gives "installing" with
// that version and Proceed. In any other status: unchanged, Gone.
[[nodiscard]] RecheckVerdict apply_install_recheck(home::HomeState& home, UpdateCheckOutcome outcome);

// While "installing": moves to "install-failed" with the version being
// installed and `reason`. Otherwise unchanged.
void fail_update_install(home::HomeState& home, InstallFailureReason reason);

// How long the check loop waits before its next check in the current status:
// 0 s before the first check, 6 hours after "up-to-date", 30 minutes after
// "check-failed", and nothing (no check due) in the other four.
[[nodiscard]] std::optional<std::chrono::seconds> update_recheck_delay(const home::HomeState& home);

// Tells the page and the tray that the update status changed: "home-updated"
// without payload to "main" (a failure is logged as
// "ホームの更新を知らせられません: {}"), then a tray refresh.
void announce_update_change(const UpdateApp& app);

// store_update_check_result, then announce_update_change.
void publish_update_check_result(const UpdateApp& app, UpdateCheckOutcome outcome);

}  // namespace parlowen::update
