#pragma once
// A downloaded update package kept on disk instead of in memory: a file
// without a name in a folder beside the installed versions, so the disk
// keeps it only while this object lives (also when the process dies), and
// the user's alone (0600) while it exists. The download appends to it,
// hashing each piece as it arrives; the signature check and the unpacking
// read it back.
//
// Threads: one thread at a time per object.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/unique_fd.h"
#include "update/minisign.h"
#include "update/updater_error.h"

namespace parlowen::update {

class PackageFile {
 public:
  // A new empty package file in `folder`. Io when it cannot be made.
  [[nodiscard]] static std::expected<PackageFile, UpdaterError> create(const std::filesystem::path& folder);
  // A package file in `folder` holding `bytes`.
  [[nodiscard]] static std::expected<PackageFile, UpdaterError> holding(const std::filesystem::path& folder,
                                                                         std::string_view bytes);

  PackageFile(PackageFile&&) noexcept = default;
  PackageFile& operator=(PackageFile&&) noexcept = default;

  // Writes `bytes` at the end and feeds them to the running digest. Io.
  [[nodiscard]] std::expected<void, UpdaterError> append(std::string_view bytes);
  // The bytes appended so far.
  [[nodiscard]] std::uint64_t size() const { return size_; }

  // What a signature is checked over, from the digest of the appended bytes.
  // Once, after the last append. Internal when the hash failed. The answer
  // reads this object: use it while this object stays where it is.
  [[nodiscard]] std::expected<SignedData, UpdaterError> signed_data_as_appended();
  // The same hashed afresh from the file, for whoever receives the file
  // without having seen its bytes arrive. Io.
  [[nodiscard]] std::expected<SignedData, UpdaterError> signed_data_from_disk() const;
  // The whole file read back into memory. Io.
  [[nodiscard]] std::expected<std::string, UpdaterError> read_all() const;

  // The open file, for reading from its start (its offset is not kept).
  [[nodiscard]] int fd() const { return fd_.get(); }

 private:
  explicit PackageFile(UniqueFd fd) : fd_(std::move(fd)) {}
  [[nodiscard]] SignedData signed_data(std::string digest) const;

  UniqueFd fd_;
  std::uint64_t size_ = 0;
  Blake2b512 hash_;
};

}  // namespace parlowen::update
