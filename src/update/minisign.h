#pragma once
// Verification of package signatures in the minisign format (Ed25519), with
// OpenSSL 3.
//
// Public key: base64 of "Ed" + 8-byte key id + 32-byte Ed25519 key.
// Signature file, four lines:
//   untrusted comment: <text>
//   base64 of "ED" (or the legacy "Ed") + 8-byte key id + 64-byte signature
//   trusted comment: <text>
//   base64 of the 64-byte global signature over signature + trusted comment
// "ED" signs the BLAKE2b-512 digest of the data, "Ed" the data itself. The
// trusted comment carries the signed version as a "version:<text>" field
// (fields separated by tabs or spaces), which binds a package to the
// release the feed announces.
//
// Pure functions; any thread.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "update/updater_error.h"

namespace parlowen::update {

// Strict standard base64 (with padding, no line breaks or other bytes).
// nullopt when `text` is not exactly that.
[[nodiscard]] std::optional<std::string> decode_base64(std::string_view text);
[[nodiscard]] std::string encode_base64(std::string_view bytes);

struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

// Reads the key's base64 line (surrounding white space allowed).
// PublicKeyDecode when it is not a minisign Ed25519 key.
[[nodiscard]] std::expected<MinisignKey, UpdaterError> parse_minisign_public_key(std::string_view base64_line);

// BLAKE2b-512 fed piece by piece, so a package is hashed as it arrives.
class Blake2b512 {
 public:
  Blake2b512();
  ~Blake2b512();
  Blake2b512(Blake2b512&&) noexcept;
  Blake2b512& operator=(Blake2b512&&) noexcept;
  void update(std::string_view bytes);
  // The 64-byte digest of everything fed; nullopt when the hash failed. Once.
  [[nodiscard]] std::optional<std::string> finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// What a signature is checked over, without holding a large package in
// memory: the data's BLAKE2b-512 digest, which "ED" signatures sign, and a
// reader of the whole data, asked only for a legacy "Ed" signature (which
// signs the data itself); it fails with its own error (Io).
struct SignedData {
  std::string blake2b512;
  std::function<std::expected<std::string, UpdaterError>()> read_all;
};

// Checks `signature_text` (the signature file's text) over `data` with `key`
// and answers the signed trusted comment. Fails with SignatureDecode (layout
// or base64), SignatureAlgorithm (neither "ED" nor "Ed"), SignatureKey
// (another key id) or SignatureInvalid (either signature does not verify).
[[nodiscard]] std::expected<std::string, UpdaterError>
verify_minisign(const MinisignKey& key, std::string_view signature_text, const SignedData& data);
// The same over bytes in memory.
[[nodiscard]] std::expected<std::string, UpdaterError>
verify_minisign(const MinisignKey& key, std::string_view signature_text, std::string_view data);

// The value of the "version:" field of a trusted comment, or nullopt.
// Example: signed_version("timestamp:1700000000\tversion:1.4.0") == "1.4.0"
[[nodiscard]] std::optional<std::string> signed_version(std::string_view trusted_comment);

}  // namespace parlowen::update
