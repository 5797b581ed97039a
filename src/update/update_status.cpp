#include "update/update_status.h"

#include <utility>

namespace parlowen::update {
namespace {

const char* kind_text(UpdateKind kind) {
  switch (kind) {
    case UpdateKind::NotChecked: return "not-checked";
    case UpdateKind::Checking: return "checking";
    case UpdateKind::UpToDate: return "up-to-date";
    case UpdateKind::CheckFailed: return "check-failed";
    case UpdateKind::Available: return "available";
    case UpdateKind::Installing: return "installing";
    case UpdateKind::InstallFailed: return "install-failed";
  }
  std::unreachable();
}

const char* reason_text(InstallFailureReason reason) {
  switch (reason) {
    case InstallFailureReason::Download: return "download";
    case InstallFailureReason::Verify: return "verify";
    case InstallFailureReason::Install: return "install";
  }
  std::unreachable();
}

}  // namespace

nlohmann::ordered_json serialize_update_status(const UpdateStatus& status) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["kind"] = kind_text(status.kind);
  switch (status.kind) {
    case UpdateKind::NotChecked:
    case UpdateKind::Checking:
    case UpdateKind::UpToDate:
    case UpdateKind::CheckFailed:
      break;
    case UpdateKind::Available:
    case UpdateKind::Installing:
      out["version"] = status.version;
      break;
    case UpdateKind::InstallFailed:
      out["version"] = status.version;
      out["reason"] = reason_text(status.reason);
      break;
  }
  return out;
}

}  // namespace parlowen::update
