#pragma once
// The speech model files in the resource folder: their paths, the SHA-256 of a
// file as text, and the start-up check of all seven against their expected
// digests. A file whose digest matches is the one the engine was tested with,
// which keeps bad model files away from the speech library (some of them end
// the process inside it).
//
// All functions are pure or only read files; callable from any thread.

#include <array>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace parlowen::model_files {

// Absolute paths of the seven model files, in the order of the digest table.
struct ModelPaths {
  std::filesystem::path main_model;
  std::filesystem::path main_tokens;
  std::filesystem::path vad_model;
  std::filesystem::path supplement_encoder;
  std::filesystem::path supplement_decoder;
  std::filesystem::path supplement_joiner;
  std::filesystem::path supplement_tokens;
};

inline constexpr std::size_t kModelFileCount = 7;

// The relative paths, in ModelPaths order ("/" separated).
inline constexpr std::array<std::string_view, kModelFileCount> kModelRelativePaths = {
    "models/asr/model.int8.onnx",
    "models/asr/tokens.txt",
    "models/vad/silero_vad.onnx",
    "models/asr-reazonspeech/encoder-epoch-99-avg-1.int8.onnx",
    "models/asr-reazonspeech/decoder-epoch-99-avg-1.int8.onnx",
    "models/asr-reazonspeech/joiner-epoch-99-avg-1.int8.onnx",
    "models/asr-reazonspeech/tokens.txt",
};

// Joins the seven relative paths to `resource_folder`. Touches no file.
[[nodiscard]] ModelPaths model_file_paths(const std::filesystem::path& resource_folder);

// One row of the expected-digest table: a relative path and its SHA-256 as 64
// lowercase hex characters.
struct ExpectedDigest {
  std::string relative_path;
  std::string sha256;
  bool operator==(const ExpectedDigest&) const = default;
};
using DigestTable = std::array<ExpectedDigest, kModelFileCount>;

// The failure of a file read, with the system's text for it.
struct IoError {
  std::string message;
};
[[nodiscard]] std::string display_text(const IoError& e);

// SHA-256 of the whole file as 64 lowercase hex characters, read through one
// 1 MiB buffer (never the whole file in memory). Fails when the file cannot
// be opened or a read fails.
[[nodiscard]] std::expected<std::string, IoError> file_sha256_hex(const std::filesystem::path& path);

// The first failure of the start-up check; paths are the table's relative paths.
struct ModelCheckError {
  enum class Kind { FileMissing, DigestMismatch, FileUnreadable };
  Kind kind;
  std::string path;
  std::string expected;  // DigestMismatch only
  std::string actual;    // DigestMismatch only
  std::string io_error;  // FileUnreadable only: the I/O error's display text
  bool operator==(const ModelCheckError&) const = default;
};
// Example: "models/asr/tokens.txt が見つかりません".
[[nodiscard]] std::string display_text(const ModelCheckError& e);

// The digest table the installation recorded beside the models.
inline constexpr std::string_view kDigestTableFile = "models.sha256";

// Reads `resource_folder`/models.sha256, in sha256sum's format: one row
// "<64 lowercase hex>  <relative path>" per model file, in ModelPaths order;
// blank lines and lines starting with "#" are skipped. Fails as FileMissing or
// FileUnreadable of "models.sha256" (the latter also for a table that does
// not name the seven files in order, with the reason as its I/O text).
[[nodiscard]] std::expected<DigestTable, ModelCheckError> read_digest_table(
    const std::filesystem::path& resource_folder);

// Checks each table row: the joined path must be an existing regular file
// whose digest equals the expected text byte for byte (so an upper-case
// expectation never matches). Returns the first failure in table order. The
// rows are checked in parallel, one thread each, all joined before it returns.
[[nodiscard]] std::expected<void, ModelCheckError> check_model_files(const std::filesystem::path& resource_folder,
                                                                     const DigestTable& table);

}  // namespace parlowen::model_files
