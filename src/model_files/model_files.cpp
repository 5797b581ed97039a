// Model file paths and the start-up digest check; see model_files.h.
#include "model_files/model_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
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

bool is_lower_hex_digest(std::string_view text) {
  return text.size() == 64 &&
         text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

ModelCheckError table_unreadable(std::string reason) {
  return ModelCheckError{ModelCheckError::Kind::FileUnreadable, std::string(kDigestTableFile), {}, {}, std::move(reason)};
}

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

std::expected<DigestTable, ModelCheckError> read_digest_table(const std::filesystem::path& resource_folder) {
  const std::filesystem::path file = resource_folder / kDigestTableFile;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec))
    return std::unexpected(ModelCheckError{ModelCheckError::Kind::FileMissing, std::string(kDigestTableFile), {}, {}, {}});
  std::ifstream in(file);
  if (!in) return std::unexpected(table_unreadable(std::strerror(errno)));

  DigestTable table;
  std::size_t rows = 0;
  std::string line;
  for (std::size_t number = 1; std::getline(in, line); ++number) {
    if (line.find_first_not_of(" \t\r") == std::string::npos || line.front() == '#') continue;
    // "<digest>  <path>": sha256sum's text mode; " *" marks its binary mode.
    const std::string_view row(line);
    const bool separated = row.size() > 66 && row[64] == ' ' && (row[65] == ' ' || row[65] == '*');
    const std::string_view digest = row.substr(0, 64);
    const std::string_view path = separated ? row.substr(66) : std::string_view();
    if (!separated || !is_lower_hex_digest(digest))
      return std::unexpected(table_unreadable(fmt::format("{} 行目が「<SHA256>  <パス>」の形ではありません", number)));
    if (rows == kModelFileCount)
      return std::unexpected(table_unreadable(fmt::format("{} 行目: モデルファイルは 7 つだけです", number)));
    if (path != kModelRelativePaths[rows])
      return std::unexpected(table_unreadable(fmt::format("{} 行目は {} のはずです", number, kModelRelativePaths[rows])));
    table[rows++] = ExpectedDigest{std::string(path), std::string(digest)};
  }
  if (in.bad()) return std::unexpected(table_unreadable(std::strerror(errno)));
  if (rows != kModelFileCount)
    return std::unexpected(table_unreadable(fmt::format("{} の行がありません", kModelRelativePaths[rows])));
  return table;
}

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
