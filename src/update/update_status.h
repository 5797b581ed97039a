#pragma once
// Where the program stands with its own updates, as the home record keeps it
// and the page reads it: the value, its JSON form, and the two small results
// that move it (the outcome of a feed check and the verdict of the re-check
// before an installation). The operations that move it are in
// update/status_ops.h.
//
// Plain values; callable from any thread.

#include <cstdint>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace parlowen::update {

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

// The result of one check of the update feed: no newer release, a newer
// release with its version, or a failed check (never read as "no update").
struct UpdateCheckOutcome {
  enum class Kind : std::uint8_t { None, Version, Failed };
  Kind kind = Kind::Failed;
  std::string version;  // Version only

  [[nodiscard]] static UpdateCheckOutcome none() { return {Kind::None, {}}; }
  [[nodiscard]] static UpdateCheckOutcome offered(std::string version) { return {Kind::Version, std::move(version)}; }
  [[nodiscard]] static UpdateCheckOutcome failed() { return {Kind::Failed, {}}; }
  friend bool operator==(const UpdateCheckOutcome&, const UpdateCheckOutcome&) = default;
};

// What the re-check before an installation decided.
enum class RecheckVerdict : std::uint8_t { Proceed, Gone, Failed };

// {"kind":"not-checked"}, {"kind":"available","version":"1.2.0"},
// {"kind":"install-failed","version":"1.2.0","reason":"verify"}: "kind" first,
// then only the fields of that kind.
[[nodiscard]] nlohmann::ordered_json serialize_update_status(const UpdateStatus& status);

}  // namespace parlowen::update
