#pragma once
// One start of llama-server: check the runtime files' digests, make a private
// folder for its Unix socket, a per-start key and model alias, start the
// program as a child process, wait until it answers as that model, send one
// warm-up request, and hand the process to the supervisor.
//
// Only this user reaches the server: it listens on a Unix socket in a folder
// of ours alone (see socket_folder.h), never on a TCP port. The key reaches
// it only through the environment variable LLAMA_API_KEY (never the command
// line, never a log line). No other LLAMA_* variable of the program's
// environment reaches the server: they switch on endpoints and options
// (LLAMA_ARG_ENDPOINT_PROPS, LLAMA_ARG_API_KEY_FILE, ...) that the command
// line does not ask for.
//
// Threads: launch_llm_server runs on the supervisor thread, which becomes the
// server's lifeline (see child_process.h); the warm-up request runs on a
// short-lived thread of its own. Nothing here logs: failures are values.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/clock.h"
#include "llm_server/server_process.h"

namespace parlowen::llm_server {

struct ExpectedFile {
  std::string name;    // relative to the runtime folder
  std::string sha256;  // lowercase hex, compared byte for byte
};

// Sends the warm-up request to a server that has just become ready and waits
// for its answer (30 s at most); the error is the request failure's text.
using WarmUp = std::function<std::expected<void, std::string>(const ServerInfo& server)>;

struct LaunchSettings {
  std::filesystem::path server_program;  // {runtime folder}/llama-server
  std::filesystem::path model_file;
  std::chrono::milliseconds startup_limit{std::chrono::seconds(120)};
  std::size_t threads = 4;
  std::size_t threads_batch = 4;
  std::filesystem::path runtime_folder;
  std::vector<ExpectedFile> runtime_files;  // checked in order before every start
  WarmUp warm_up;
  std::shared_ptr<Clock> clock;  // readiness deadline and the 100 ms polls
};

// Checks each runtime file's SHA-256 in order; stops at the first failure:
// "{name} を読めません: {system message}" or "{name} の SHA256 が一致しません".
[[nodiscard]] std::expected<void, std::string>
verify_runtime_files(const std::filesystem::path& runtime_folder, std::span<const ExpectedFile> files);

// The server's command line (without the program), in its fixed order;
// `socket` (ending in ".sock") is where it listens.
[[nodiscard]] std::vector<std::string> llama_server_args(const std::filesystem::path& model_file,
                                                         const std::filesystem::path& socket, std::size_t threads,
                                                         std::size_t threads_batch, const std::string& alias);

// The machine's available parallelism, at most 4; 4 when unknown.
[[nodiscard]] std::size_t llm_thread_count();

// 32 random bytes as 64 lowercase hex characters, or the error text.
[[nodiscard]] std::expected<std::string, std::string> random_hex_key();

// A fresh random value on every call.
[[nodiscard]] std::uint64_t random_u64();

// "parlowen-" and two random 64-bit values as 16 lowercase hex digits each.
[[nodiscard]] std::string new_model_alias();

// verify_runtime_files, then start_llm_server. `stop` is read before every
// readiness poll and every 50 ms of the warm-up; when set the server is killed
// and the launch answers Stopped.
[[nodiscard]] std::expected<RunningServer, LaunchError> launch_llm_server(const LaunchSettings& settings,
                                                                          const std::atomic<bool>& stop);

// Starts the process and waits for readiness, then warms it up.
[[nodiscard]] std::expected<RunningServer, LaunchError> start_llm_server(const LaunchSettings& settings,
                                                                         const std::atomic<bool>& stop);

// Runs `warm_up` on its own thread and waits for it in 50 ms steps, killing
// the server when `stop` is set. Success hands the server on.
[[nodiscard]] std::expected<RunningServer, LaunchError> warm_up_llm_server(RunningServer server, const WarmUp& warm_up,
                                                                           const std::atomic<bool>& stop);

}  // namespace parlowen::llm_server
