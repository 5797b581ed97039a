#pragma once
// Test fixtures for update packages: an Ed25519 key pair that signs in the
// minisign format, and tar archives built in memory.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parlowen::testing {

// A freshly generated key pair with a random key id.
class TestSigningKey {
 public:
  TestSigningKey();
  // The key whose private part is the 32-byte `seed`, with an 8-byte `key_id`.
  TestSigningKey(std::string_view seed, std::string_view key_id);
  ~TestSigningKey();
  TestSigningKey(const TestSigningKey&) = delete;
  TestSigningKey& operator=(const TestSigningKey&) = delete;

  // The public key's base64 line.
  [[nodiscard]] std::string public_key_line() const;
  // A signature file over `data` with `trusted_comment`; `algorithm` "ED"
  // signs the BLAKE2b-512 digest, "Ed" the data.
  [[nodiscard]] std::string sign(std::string_view data, std::string_view trusted_comment,
                                 std::string_view algorithm = "ED") const;

 private:
  [[nodiscard]] std::string raw_sign(std::string_view message) const;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

struct TarEntry {
  enum class Type { File, Directory, Symlink, Hardlink, Fifo };
  std::string path;
  Type type = Type::File;
  std::string content;  // File
  std::string target;   // Symlink, Hardlink
  int mode = 0644;
};

[[nodiscard]] inline TarEntry tar_file(std::string path, std::string content, int mode = 0644) {
  return {std::move(path), TarEntry::Type::File, std::move(content), "", mode};
}
[[nodiscard]] inline TarEntry tar_dir(std::string path) { return {std::move(path), TarEntry::Type::Directory, "", "", 0755}; }
[[nodiscard]] inline TarEntry tar_symlink(std::string path, std::string target) {
  return {std::move(path), TarEntry::Type::Symlink, "", std::move(target), 0777};
}
[[nodiscard]] inline TarEntry tar_hardlink(std::string path, std::string target) {
  return {std::move(path), TarEntry::Type::Hardlink, "", std::move(target), 0644};
}
[[nodiscard]] inline TarEntry tar_fifo(std::string path) { return {std::move(path), TarEntry::Type::Fifo, "", "", 0644}; }

// The fixed key that the update's test builds of the program trust; its
// public key line is kTestBuildPublicKey (also given to those builds by CMake).
[[nodiscard]] const TestSigningKey& test_build_signing_key();
inline constexpr std::string_view kTestBuildPublicKey = "RWRUZXN0VXBkIe+IpAJ6G14XqyUJBYkU8vVA5Fk0ZCpB4yGVKGwGtOy1";

// Writes a self-signed certificate for 127.0.0.1 (which is its own
// certificate authority) and its private key as PEM files.
void write_loopback_certificate(const std::string& cert_path, const std::string& key_path);

// A tar archive (pax) of `entries`, gzip-compressed when `gzip`.
[[nodiscard]] std::string make_tar(const std::vector<TarEntry>& entries, bool gzip = false);
// A tar archive compressed with libarchive's filter `filter` ("bzip2", "xz",
// ...; nullptr: none).
[[nodiscard]] std::string make_filtered_tar(const std::vector<TarEntry>& entries, const char* filter);

}  // namespace parlowen::testing
