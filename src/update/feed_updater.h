#pragma once
// The program's updater service: reads the release manifest from the update
// feed over HTTPS, offers its release when its version is newer than the
// running one (semantic-version precedence), downloads the package, checks
// its size and its minisign signature (which must name the announced
// version), and installs it (package_install.h).
//
// The package never sits in memory whole: the download streams it into a
// package file beside the installed versions (package_file.h), hashing it as
// it arrives. A package is only ever unpacked after its signature verified:
// the download verifies it before answering it, and install() verifies the
// file it is given once more, read back from the disk.
//
// Threads: build() and check() from any thread; a handle's download runs on
// a thread of its own, joined when the download object is destroyed.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "update/http_fetch.h"
#include "update/package_install.h"
#include "update/updater.h"

namespace parlowen::update {

struct UpdateConfig {
  std::string feed_url;         // https address of the manifest; "" when none was configured
  std::string public_key;       // base64 line of the minisign public key
  std::string current_version;  // the running program's version
  std::string platform = "linux-x86_64";
  bool require_signed_version = true;  // the signature must name the version it was made for
  std::uint64_t max_package_bytes = 0;  // a manifest announcing more is refused
  std::string ca_file;                  // "" for the system's certificate authorities
  // Where installs go; an error when the program does not run from the
  // install layout (install() then refuses with NotInstalled).
  std::expected<InstallLayout, LayoutError> layout = std::unexpected(LayoutError::NotInstalled);
};

// The feed address, public key and package size ceiling this program was
// built with (CMake cache variables PARLOWEN_UPDATE_FEED_URL,
// PARLOWEN_UPDATE_PUBLIC_KEY and PARLOWEN_UPDATE_MAX_PACKAGE_BYTES), with the
// given version and install layout.
[[nodiscard]] UpdateConfig build_time_update_config(std::string current_version,
                                                    std::expected<InstallLayout, LayoutError> layout);

// build() fails with NoFeedAddress, InsecureAddress (not https),
// PublicKeyDecode or BadVersion (the running version does not parse).
// check() refuses a manifest whose package is larger than the ceiling
// (PackageTooLarge) before anything is downloaded.
[[nodiscard]] std::shared_ptr<UpdaterService> make_feed_updater_service(UpdateConfig config,
                                                                        std::shared_ptr<HttpFetcher> fetcher,
                                                                        std::shared_ptr<ProcessControl> process);

}  // namespace parlowen::update
