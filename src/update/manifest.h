#pragma once
// The release manifest that the update feed answers, a JSON object:
//
//   {"version": "1.4.0",
//    "platforms": {"linux-x86_64": {"url": "https://.../parlowen-1.4.0.tar.gz",
//                                   "size": 48213504,
//                                   "signature": "<base64 of the minisign signature file>"}}}
//
// Other keys are allowed and ignored ("notes", "pub_date", ...). A release is
// made with: tar -czf parlowen-1.4.0.tar.gz -C <install folder> . and
// minisign -S -m parlowen-1.4.0.tar.gz -t "version:1.4.0", whose .minisig
// text goes, in base64, into "signature".
//
// Pure functions; any thread.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "update/updater.h"

namespace parlowen::update {

struct ReleasePackage {
  std::string version;    // as the feed wrote it
  std::string url;
  std::uint64_t size = 0;  // bytes
  std::string signature;  // the signature file's text (decoded from base64)
};

// Reads the manifest and picks the package of `platform`. Fails with
// ManifestNotJson (not a JSON text), ManifestUnreadable (wrong shape or
// types), NoPlatformPackage, or SignatureDecode (the signature is not base64
// of UTF-8 text).
[[nodiscard]] std::expected<ReleasePackage, UpdaterError> read_manifest(std::string_view body,
                                                                        std::string_view platform);

}  // namespace parlowen::update
