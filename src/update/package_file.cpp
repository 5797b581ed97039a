// The package on disk; see package_file.h. O_TMPFILE makes the unnamed file
// directly; where the file system lacks it, a named file is unlinked at once.
#include "update/package_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/atomic_file.h"
#include "common/private_files.h"

namespace parlowen::update {
namespace {

constexpr std::size_t kReadPiece = 1 << 16;

UniqueFd unnamed_file(const std::filesystem::path& folder) {
  UniqueFd fd{::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, kPrivateFileMode)};
  if (fd || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  std::string name = (folder / ".package-XXXXXX").string();
  fd.reset(::mkostemp(name.data(), O_CLOEXEC));  // 0600
  if (fd) ::unlink(name.c_str());
  return fd;
}

// Feeds the file from its start to `sink` piece by piece; false on a read error.
template <typename Sink>
bool read_from_start(int fd, Sink&& sink) {
  std::string piece(kReadPiece, '\0');
  off_t offset = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, piece.data(), piece.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    sink(std::string_view(piece.data(), static_cast<std::size_t>(n)));
    offset += n;
  }
}

}  // namespace

std::expected<PackageFile, UpdaterError> PackageFile::create(const std::filesystem::path& folder) {
  UniqueFd fd = unnamed_file(folder);
  if (!fd || !make_fd_private(fd.get())) return std::unexpected(UpdaterError::Io);
  return PackageFile(std::move(fd));
}

std::expected<PackageFile, UpdaterError> PackageFile::holding(const std::filesystem::path& folder,
                                                              std::string_view bytes) {
  auto file = create(folder);
  if (!file) return file;
  if (auto written = file->append(bytes); !written) return std::unexpected(written.error());
  return file;
}

std::expected<void, UpdaterError> PackageFile::append(std::string_view bytes) {
  if (!write_all(fd_.get(), bytes)) return std::unexpected(UpdaterError::Io);
  hash_.update(bytes);
  size_ += bytes.size();
  return {};
}

SignedData PackageFile::signed_data(std::string digest) const {
  return SignedData{std::move(digest), [this] { return read_all(); }};
}

std::expected<SignedData, UpdaterError> PackageFile::signed_data_as_appended() {
  auto digest = hash_.finish();
  if (!digest) return std::unexpected(UpdaterError::Internal);
  return signed_data(std::move(*digest));
}

std::expected<SignedData, UpdaterError> PackageFile::signed_data_from_disk() const {
  Blake2b512 hash;
  if (!read_from_start(fd_.get(), [&](std::string_view piece) { hash.update(piece); }))
    return std::unexpected(UpdaterError::Io);
  auto digest = hash.finish();
  if (!digest) return std::unexpected(UpdaterError::Internal);
  return signed_data(std::move(*digest));
}

std::expected<std::string, UpdaterError> PackageFile::read_all() const {
  std::string out;
  if (!read_from_start(fd_.get(), [&](std::string_view piece) { out.append(piece); }))
    return std::unexpected(UpdaterError::Io);
  return out;
}

}  // namespace parlowen::update
