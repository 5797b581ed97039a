/*
 * Each status change runs as one lambda inside with_update_status, which tests the current kind
 * before assigning a whole new status, so fields of the old one survive only where they are copied
 * over. Results travel out as the lambda's return value, and callers act on them after the lambda
 * has ended. Telling the page and the tray is a separate step that follows the change.
 */
#include "update/status_ops.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "common/log.h"

namespace parlowen::update {

using Kind = UpdateKind;
using OutcomeKind = UpdateCheckOutcome::Kind;

bool begin_update_check(home::HomeState& home) {
  return home.with_update_status([](UpdateStatus& s) {
    // A second caller finds Checking here and gets false, so only one check is under way at a
    // time.
    if (s.kind != Kind::NotChecked && s.kind != Kind::UpToDate && s.kind != Kind::CheckFailed) return false;
    s = {Kind::Checking, {}, {}};
    return true;
  });
}

void store_update_check_result(home::HomeState& home, UpdateCheckOutcome outcome) {
  home.with_update_status([&](UpdateStatus& s) {
    if (s.kind != Kind::Checking) return;
    switch (outcome.kind) {
      case OutcomeKind::None: s = {Kind::UpToDate, {}, {}}; break;
      case OutcomeKind::Version: s = {Kind::Available, std::move(outcome.version), {}}; break;
      case OutcomeKind::Failed: s = {Kind::CheckFailed, {}, {}}; break;
    }
  });
}

std::optional<std::string> begin_update_install(home::HomeState& home) {
  return home.with_update_status([](UpdateStatus& s) -> std::optional<std::string> {
    if (s.kind != Kind::Available && s.kind != Kind::InstallFailed) return std::nullopt;
    // The right-hand side is built in full before the assignment, so reading s.version from the
    // status being replaced is sound.
    s = {Kind::Installing, s.version, {}};
    return s.version;
  });
}

RecheckVerdict apply_install_recheck(home::HomeState& home, UpdateCheckOutcome outcome) {
  return home.with_update_status([&](UpdateStatus& s) {
    if (s.kind != Kind::Installing) return RecheckVerdict::Gone;
    switch (outcome.kind) {
      case OutcomeKind::None:
        s = {Kind::UpToDate, {}, {}};
        return RecheckVerdict::Gone;
      case OutcomeKind::Failed:
        s = {Kind::InstallFailed, s.version, InstallFailureReason::Download};
        return RecheckVerdict::Failed;
      case OutcomeKind::Version:
        // The recheck may name another version than begin_update_install answered; from here on
        // the status holds the newer answer.
        s = {Kind::Installing, std::move(outcome.version), {}};
        return RecheckVerdict::Proceed;
    }
    std::unreachable();
  });
}

void fail_update_install(home::HomeState& home, InstallFailureReason reason) {
  home.with_update_status([&](UpdateStatus& s) {
    if (s.kind == Kind::Installing) s = {Kind::InstallFailed, s.version, reason};
  });
}

// The answer rests on a snapshot, so the status may have moved on before the delay has passed;
// begin_update_check tests it again.
std::optional<std::chrono::seconds> update_recheck_delay(const home::HomeState& home) {
  using namespace std::chrono_literals;
  switch (home.update_status_snapshot().kind) {
    case Kind::NotChecked: return 0s;
    case Kind::UpToDate: return 21600s;
    case Kind::CheckFailed: return 1800s;
    case Kind::Checking:
    case Kind::Available:
    case Kind::Installing:
    // A check would be refused in these states anyway, as begin_update_check does not start from
    // them.
    case Kind::InstallFailed:
      return std::nullopt;
  }
  std::unreachable();
}

void announce_update_change(const UpdateApp& app) {
  auto sent = app.events->emit_to("main", "home-updated", nlohmann::ordered_json(nullptr));
  // A failed emit is only logged, and the tray is still refreshed.
  if (!sent) log_fmt("ホームの更新を知らせられません: {}", sent.error());
  app.tray->refresh_tray(false);
}

// The announcement goes out even when the outcome was dropped.
void publish_update_check_result(const UpdateApp& app, UpdateCheckOutcome outcome) {
  store_update_check_result(*app.home, std::move(outcome));
  announce_update_change(app);
}

}  // namespace parlowen::update
