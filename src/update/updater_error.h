#pragma once
// The failures of the updater service and the categories they are shown by
// (the service's own error texts never are).

#include <cstdint>
#include <string_view>

namespace parlowen::update {

// Every way the service can fail, grouped by category below.
enum class UpdaterError : std::uint8_t {
  // Network
  Transport,          // no connection, reset, time limit, malformed response, aborted transfer
  HttpStatus,         // the server answered an error status
  ManifestNotJson,    // the feed's answer is not a JSON document
  PackageSize,        // the package is larger or smaller than the manifest announced
  // Verification
  PublicKeyDecode,     // the configured public key is not a minisign Ed25519 key in base64
  SignatureDecode,     // the signature is not base64, not text, or not in the minisign layout
  SignatureAlgorithm,  // the signature names an algorithm other than Ed25519
  SignatureKey,        // the signature was made with another key
  SignatureInvalid,    // the signature does not verify over the package
  SignedVersionMismatch,  // the signature names another version than the feed announced
  SignedVersionMissing,   // the signature names no version at all
  // File system or starting the installer
  Io,                 // a file operation of the installation failed
  InstallerStart,     // the new version could not be started
  // Other
  NoFeedAddress,      // no feed address was configured at build time
  InsecureAddress,    // a feed or package address that is not https
  BadAddress,         // an address the HTTP client cannot parse
  BadVersion,         // a version text that is not a semantic version
  ManifestUnreadable, // JSON, but not the manifest's shape
  NoPlatformPackage,  // the manifest offers no package for this platform
  PackageTooLarge,    // the manifest announces a package above the build's size ceiling
  NotInstalled,       // the running program is not in the install layout, so nothing is installed
  Archive,            // the package is not a tar archive, or holds an unsafe entry
  BadPackage,         // the unpacked package lacks the program
  Internal,           // an internal fault inside the service
};

// The category under which a failure is written; see category_text.
enum class UpdateFailureCategory : std::uint8_t { Network, Verification, FileOrInstaller, Other };

[[nodiscard]] UpdateFailureCategory category_of(UpdaterError error);
// "通信", "検証", "ファイル・インストーラの起動" or "その他".
[[nodiscard]] std::string_view category_text(UpdateFailureCategory category);
// The text of the error's category: the service's failures are only ever
// shown by category.
[[nodiscard]] std::string_view display_text(UpdaterError error);

}  // namespace parlowen::update
