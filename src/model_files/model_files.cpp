// Model file paths and the start-up digest check; see model_files.h.
#include "model_files/model_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "common/sha256.h"
#include "common/unique_fd.h"

namespace parlowen::model_files {

ModelPaths model_file_paths(const std::filesystem::path& resource_folder) {
  const auto& r = kModelRelativePaths;
  return ModelPaths{resource_folder / r[0], resource_folder / r[1], resource_folder / r[2], resource_folder / r[3],
                    resource_folder / r[4], resource_folder / r[5], resource_folder / r[6]};
}

std::string display_text(const IoError& e) { return e.message; }

std::expected<std::string, IoError> file_sha256_hex(const std::filesystem::path& path) {
  UniqueFd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (!fd) return std::unexpected(IoError{std::strerror(errno)});
  constexpr std::size_t kBufferSize = 1 << 20;
  const auto buffer = std::make_unique<std::uint8_t[]>(kBufferSize);
  Sha256 hash;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.get(), kBufferSize);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(IoError{std::strerror(errno)});
    if (n == 0) break;
    hash.update(std::span<const std::uint8_t>(buffer.get(), static_cast<std::size_t>(n)));
  }
  return hash.finish_hex();
}

std::string display_text(const ModelCheckError& e) {
  switch (e.kind) {
    case ModelCheckError::Kind::FileMissing:
      return fmt::format("{} が見つかりません", e.path);
    case ModelCheckError::Kind::DigestMismatch:
      return fmt::format("{} の SHA256 が一致しません（期待 {} / 実際 {}）", e.path, e.expected, e.actual);
    case ModelCheckError::Kind::FileUnreadable:
      return fmt::format("{} を読めません: {}", e.path, e.io_error);
  }
  std::unreachable();
}

namespace {

// The verdict on one table row: nothing when the file is present and matches.
std::optional<ModelCheckError> check_one(const std::filesystem::path& resource_folder, const ExpectedDigest& row) {
  const std::string rel(row.relative_path);
  const std::filesystem::path full = resource_folder / rel;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(full, ec))
    return ModelCheckError{ModelCheckError::Kind::FileMissing, rel, {}, {}, {}};
  auto digest = file_sha256_hex(full);
  if (!digest)
    return ModelCheckError{ModelCheckError::Kind::FileUnreadable, rel, {}, {}, display_text(digest.error())};
  if (*digest != row.sha256)
    return ModelCheckError{ModelCheckError::Kind::DigestMismatch, rel, std::string(row.sha256), *digest, {}};
  return std::nullopt;
}

}  // namespace

std::expected<void, ModelCheckError> check_model_files(const std::filesystem::path& resource_folder,
                                                       const DigestTable& table) {
  // The files are hashed at once, each on its own thread, so the check takes
  // about as long as the largest file; the verdicts are then read in table
  // order and the first failure is the answer, as a check in turn would give.
  std::vector<std::future<std::optional<ModelCheckError>>> verdicts;
  verdicts.reserve(table.size());
  for (const ExpectedDigest& row : table)
    verdicts.push_back(std::async(std::launch::async, check_one, std::cref(resource_folder), std::cref(row)));
  std::optional<ModelCheckError> first;
  for (auto& verdict : verdicts) {
    auto failure = verdict.get();  // every thread is joined before the answer
    if (failure && !first) first = std::move(failure);
  }
  if (first) return std::unexpected(std::move(*first));
  return {};
}

}  // namespace parlowen::model_files
