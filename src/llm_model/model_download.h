#pragma once
// The model download and deletion: a resumable transfer bounded by the
// configured size, checked against the configured SHA-256, written through a
// partial file ({model file} with its extension replaced by "part") that takes
// the model file's name only after its digest matched.
//
// Threads: the download runs on a blocking-pool thread and may take minutes;
// the progress callback runs on that thread. The busy and cancel flags of the
// runtime are atomics: cancel may be set from any thread and is seen before
// every read of the transfer and of the digest computations.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/clock.h"
#include "common/sha256.h"
#include "llm_model/disk_space.h"
#include "llm_model/llm_runtime.h"

namespace parlowen::llm_model {

struct ModelDownloadError {
  enum class Kind { Network, HttpStatus, Write, HashMismatch, TooLarge, NoSpace, PartialChanged, Busy, Cancelled };
  Kind kind;
  std::uint16_t status = 0;  // HttpStatus
  std::string message;       // Write: the system's message
  bool operator==(const ModelDownloadError&) const = default;
};

// The Japanese text written to standard error.
[[nodiscard]] std::string display_text(const ModelDownloadError& e);
// The page's code: "network", "status", "storage", "hash", "size", "space", "storage", "busy", "cancelled".
[[nodiscard]] std::string_view error_code(const ModelDownloadError& e);

struct ModelDeleteError {
  enum class Kind { Busy, Io };
  Kind kind;
  std::string message;  // Io: the system's message
  bool operator==(const ModelDeleteError&) const = default;
};
// The debug form that is logged: "Busy" or Io("message").
[[nodiscard]] std::string debug_text(const ModelDeleteError& e);
[[nodiscard]] inline std::string display_text(const ModelDeleteError& e) { return debug_text(e); }

// Called with (bytes of the model file so far, whether a total is known, total).
using DownloadProgress = std::function<void(std::uint64_t so_far, bool total_known, std::uint64_t total)>;

struct DownloadTarget {
  std::string url;
  std::string sha256;            // expected lowercase hex digest
  std::uint64_t bytes = 0;       // B, the exact size of the complete file
  std::filesystem::path path;    // the model file
  bool https_only = true;        // false only for tests against plain-http loopback servers
  std::string ca_file;           // certificate authorities to trust; "" for the system's
};

// Downloads `target.url` into the model file through its partial download,
// resuming a partial download smaller than B with a Range request. Speaks
// only https (unless `https_only` is off), on the request and on every
// redirect: a plain-http address or redirect fails as Network.
// Keeps the partial download after Network, HttpStatus and Write failures
// (the next attempt resumes it), removes it after HashMismatch, TooLarge,
// PartialChanged and Cancelled, and touches nothing on NoSpace.
[[nodiscard]] std::expected<void, ModelDownloadError> download_resumable(const DownloadTarget& target,
                                                                         const std::atomic<bool>& cancel,
                                                                         DiskSpaceProbe& disk_space,
                                                                         const DownloadProgress& progress);

// Feeds the whole file into `sha` in 1 MiB reads, checking `cancel` before
// each; answers the number of bytes read, Write (system message) or Cancelled.
[[nodiscard]] std::expected<std::uint64_t, ModelDownloadError> hash_file_into(const std::filesystem::path& path,
                                                                              Sha256& sha,
                                                                              const std::atomic<bool>& cancel);

// Removes the partial download of `model_file`; every failure is ignored.
void remove_partial_download(const std::filesystem::path& model_file);

// Sets the runtime's busy flag (Busy at once when it was set), clears the
// cancel flag, downloads the configured model and clears the busy flag.
[[nodiscard]] std::expected<void, ModelDownloadError> download_llm_model_file(LlmRuntime& runtime,
                                                                              const DownloadProgress& progress);

// Busy while a download runs; otherwise removes the partial download (failures
// ignored) and the model file (a missing one is fine; other failures are Io).
[[nodiscard]] std::expected<void, ModelDeleteError> delete_llm_model_files(LlmRuntime& runtime);

// Throttles download progress into "llm-model-progress" events: the first
// report, then at most one every 250 ms, and always the report that reaches a
// known total. One per download job; used on the downloading thread only.
class DownloadProgressThrottle {
 public:
  using Emit = std::function<void(const nlohmann::ordered_json& payload)>;
  DownloadProgressThrottle(std::shared_ptr<Clock> clock, Emit emit);
  void operator()(std::uint64_t so_far, bool total_known, std::uint64_t total);

 private:
  std::shared_ptr<Clock> clock_;
  Emit emit_;
  SteadyTime last_;
  bool sent_ = false;
};

}  // namespace parlowen::llm_model
