#pragma once
// Where the program stands with its own updates, as the home record keeps it
// and the page reads it. The operations that move it belong to the updater;
// here are the value and its JSON form.
//
// Plain values; callable from any thread.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace parlowen::home {

enum class UpdateKind : std::uint8_t {
  NotChecked,
  Checking,
  UpToDate,
  CheckFailed,
  Available,      // version
  Installing,     // version
  InstallFailed,  // version, reason
};

enum class InstallFailureReason : std::uint8_t { Download, Verify, Install };

struct UpdateStatus {
  UpdateKind kind = UpdateKind::NotChecked;
  std::string version;                                          // Available, Installing, InstallFailed
  InstallFailureReason reason = InstallFailureReason::Download;  // InstallFailed
  friend bool operator==(const UpdateStatus&, const UpdateStatus&) = default;
};

// {"kind":"not-checked"}, {"kind":"available","version":"1.2.0"},
// {"kind":"install-failed","version":"1.2.0","reason":"verify"}: "kind" first,
// then only the fields of that kind.
[[nodiscard]] nlohmann::ordered_json serialize_update_status(const UpdateStatus& status);

}  // namespace parlowen::home
