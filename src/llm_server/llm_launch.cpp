// One llama-server launch; see llm_launch.h.
#include "llm_server/llm_launch.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <future>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/sha256.h"
#include "common/unique_fd.h"
#include "llm_server/child_process.h"
#include "llm_server/server_requests.h"

namespace parlowen::llm_server {
namespace {

using namespace std::chrono_literals;

std::string system_message(int err) { return std::error_code(err, std::generic_category()).message(); }

LaunchError failed(std::string message) { return LaunchError{LaunchError::Kind::Failed, std::move(message)}; }
LaunchError stopped() { return LaunchError{LaunchError::Kind::Stopped, {}}; }

// SHA-256 of a whole file, or the system's message.
std::expected<std::string, std::string> file_sha256_hex(const std::filesystem::path& path) {
  UniqueFd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (!fd) return std::unexpected(system_message(errno));
  Sha256 sha;
  std::vector<char> buf(1 << 20);
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_message(errno));
    }
    if (n == 0) return sha.finish_hex();
    sha.update(std::string_view(buf.data(), static_cast<std::size_t>(n)));
  }
}

bool answers_as(const std::string& body, const std::string& alias) {
  const auto json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_discarded()) return false;
  const auto ptr = nlohmann::json::json_pointer("/data/0/id");
  if (!json.contains(ptr)) return false;
  const auto& id = json.at(ptr);
  return id.is_string() && id.get_ref<const std::string&>() == alias;
}

}  // namespace

std::expected<void, std::string> verify_runtime_files(const std::filesystem::path& runtime_folder,
                                                      std::span<const ExpectedFile> files) {
  for (const auto& f : files) {
    auto digest = file_sha256_hex(runtime_folder / f.name);
    if (!digest) return std::unexpected(fmt::format("{} を読めません: {}", f.name, digest.error()));
    if (*digest != f.sha256) return std::unexpected(fmt::format("{} の SHA256 が一致しません", f.name));
  }
  return {};
}

std::vector<std::string> llama_server_args(const std::filesystem::path& model_file, const std::filesystem::path& socket,
                                           std::size_t threads, std::size_t threads_batch, const std::string& alias) {
  return {"--model",
          model_file.string(),
          "--alias",
          alias,
          "--host",
          socket.string(),
          "--device",
          "none",
          "--gpu-layers",
          "0",
          "--no-op-offload",
          "--threads",
          std::to_string(threads),
          "--threads-batch",
          std::to_string(threads_batch),
          "--ctx-size",
          "4096",
          "--parallel",
          "1",
          "--fit",
          "off",
          "--load-mode",
          "mmap",
          "--flash-attn",
          "off",
          "--jinja",
          "--reasoning",
          "off",
          "--reasoning-format",
          "auto",
          "--chat-template-kwargs",
          R"({"enable_thinking":false})",
          "--cache-prompt",
          "--cache-ram",
          "0",
          "--no-cache-idle-slots",
          "--no-context-shift",
          "--no-webui",
          "--no-webui-mcp-proxy",
          "--threads-http",
          "1",
          "--timeout",
          "30",
          "--warmup"};
}

std::size_t llm_thread_count() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 4 : std::min<std::size_t>(n, 4);
}

std::expected<std::string, std::string> random_hex_key() {
  std::array<std::uint8_t, 32> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fmt::format("乱数を得られません（errno {}）", errno));
    }
    got += static_cast<std::size_t>(n);
  }
  if (std::ranges::all_of(bytes, [](std::uint8_t b) { return b == 0; })) return std::unexpected("乱数が埋まっていません");
  return to_hex(bytes);
}

std::uint64_t random_u64() {
  std::uint64_t v = 0;
  std::size_t got = 0;
  auto* p = reinterpret_cast<std::uint8_t*>(&v);
  while (got < sizeof v) {
    const ssize_t n = ::getrandom(p + got, sizeof v - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // the alias only has to differ between starts; fall back below
    }
    got += static_cast<std::size_t>(n);
  }
  static std::atomic<std::uint64_t> counter{0};
  if (got < sizeof v) v ^= static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) + ++counter;
  return v;
}

std::string new_model_alias() { return fmt::format("parlowen-{:016x}{:016x}", random_u64(), random_u64()); }

std::expected<RunningServer, LaunchError> launch_llm_server(const LaunchSettings& settings,
                                                            const std::atomic<bool>& stop) {
  if (auto ok = verify_runtime_files(settings.runtime_folder, settings.runtime_files); !ok)
    return std::unexpected(failed(ok.error()));
  return start_llm_server(settings, stop);
}

std::expected<RunningServer, LaunchError> start_llm_server(const LaunchSettings& settings,
                                                           const std::atomic<bool>& stop) {
  auto folder = SocketFolder::create();
  if (!folder) return std::unexpected(failed(fmt::format("ソケットの置き場所を作れません: {}", folder.error())));
  const std::filesystem::path socket = folder->socket();
  const std::string alias = new_model_alias();
  auto key = random_hex_key();
  if (!key) return std::unexpected(failed(fmt::format("鍵を作れません: {}", key.error())));

  // Shared libraries of the runtime lie beside the program, as they would on
  // a system that loads them from the program's own folder.
  std::string library_path = "LD_LIBRARY_PATH=" + settings.runtime_folder.string();
  if (const char* old = std::getenv("LD_LIBRARY_PATH"); old != nullptr && *old != '\0')
    library_path += std::string(":") + old;
  const auto env = environment_with("LLAMA_", {"LLAMA_API_KEY=" + *key, library_path});
  const auto args = llama_server_args(settings.model_file, socket, settings.threads, settings.threads_batch, alias);
  auto child = ChildProcess::spawn(settings.server_program, args, env, settings.server_program.parent_path());
  if (!child) return std::unexpected(failed(fmt::format("プロセスを起動できません: {}", child.error())));
  // From here on every return drops the server before its folder.
  const pid_t pid = (*child)->pid();
  RunningServer server{*key, socket, std::move(*folder), std::move(*child), pid};
  ServerProcess& process = *server.process;

  Clock& clock = *settings.clock;
  const SteadyTime deadline = clock.now() + settings.startup_limit;
  for (;;) {
    if (stop.load()) return std::unexpected(stopped());  // dropping `server` kills it
    if (!process.llm_server_running()) return std::unexpected(failed("起動中にプロセスが終了しました"));
    // Another process answering on the socket ends the launch at once.
    auto health = llm_server_get(socket, pid, "/health", std::nullopt);
    if (!health && health.error().refused_peer) return std::unexpected(failed(*health.error().refused_peer));
    if (health) {
      auto models = llm_server_get(socket, pid, "/v1/models", *key);
      if (models && answers_as(*models, alias)) break;
      if (!models && models.error().refused_peer) return std::unexpected(failed(*models.error().refused_peer));
    }
    if (clock.now() >= deadline) return std::unexpected(failed("起動の上限時間を超えました"));
    clock.sleep_for(100ms);
  }
  return warm_up_llm_server(std::move(server), settings.warm_up, stop);
}

std::expected<RunningServer, LaunchError> warm_up_llm_server(RunningServer server, const WarmUp& warm_up,
                                                             const std::atomic<bool>& stop) {
  const ServerInfo info{server.key, server.socket, server.pid};
  std::promise<std::expected<void, std::string>> promise;
  auto result = promise.get_future();
  std::thread request;
  try {
    request = std::thread([&warm_up, info, p = std::move(promise)]() mutable {
      try {
        p.set_value(warm_up(info));
      } catch (...) {
        // ends without a result: the promise breaks
      }
    });
  } catch (const std::system_error&) {
    return std::unexpected(failed("ウォームアップが異常終了しました"));
  }
  bool was_stopped = false;
  while (result.wait_for(50ms) != std::future_status::ready) {
    if (!was_stopped && stop.load()) {
      server.process->kill_llm_server();  // the request then fails quickly
      was_stopped = true;
    }
  }
  request.join();
  if (was_stopped) return std::unexpected(stopped());
  std::expected<void, std::string> answer;
  try {
    answer = result.get();
  } catch (const std::future_error&) {
    return std::unexpected(failed("ウォームアップが異常終了しました"));
  }
  if (!answer) return std::unexpected(failed(fmt::format("ウォームアップに失敗しました: {}", answer.error())));
  return server;
}

}  // namespace parlowen::llm_server
