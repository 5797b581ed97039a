#pragma once
// The real llama-server that set-up builds (scripts/setup.d/llama-server.sh),
// the tiny random-weight model it generates, and a resource folder laid out as
// the install lays it out: the server in the runtime folder, and a
// configuration naming the tiny model (at an address a test chooses) and the
// server's digest. With a response schema even random weights answer
// schema-valid JSON, so the protocol, the process and the schema path are real
// while the content is meaningless.

#include <signal.h>
#include <stdlib.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/sha256.h"
#include "llm_model/raw_http_server.h"
#include "support/test_dir.h"

namespace parlowen::testing {

// The servers inherit the test's environment: their OpenMP threads wait
// asleep instead of spinning, which keeps a loaded test machine responsive.
inline const bool kPassiveServerThreads = ::setenv("OMP_WAIT_POLICY", "PASSIVE", 0) == 0;

inline std::filesystem::path llama_server_program() { return LLAMA_SERVER_PROGRAM; }
inline std::filesystem::path tiny_model_file() { return TINY_GGUF; }

inline std::string tiny_model_bytes() {
  static const std::string bytes = read_test_file(tiny_model_file());
  return bytes;
}

// Polls `done` every 20 ms for up to `limit`.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Live llama-server processes whose command line mentions `needle` (a test's
// own folder, so tests running side by side never see each other's servers).
inline std::vector<pid_t> servers_using(const std::string& needle) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string program = cmdline.substr(0, cmdline.find('\0'));
    if (program.ends_with("llama-server") && cmdline.find(needle) != std::string::npos)
      out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

// A resource folder with the real server as runtime and a configuration for
// the tiny model, and an empty data folder. With `server_setting` ("NAME=value")
// the runtime is a script that starts the real server with that variable set,
// one the program would not pass on.
struct RealLlm {
  TempDir dir;
  std::filesystem::path resources = dir / "resources";
  std::filesystem::path data = dir / "data";

  explicit RealLlm(const std::string& model_url = "http://127.0.0.1:9/tiny.gguf",
                   const std::string& server_setting = "") {
    std::filesystem::create_directories(resources / "llama-server");
    std::filesystem::create_directories(data);
    const auto runtime = resources / "llama-server" / "llama-server";
    if (server_setting.empty()) {
      std::filesystem::create_symlink(llama_server_program(), runtime);
    } else {
      write_test_file(runtime, "#!/bin/sh\n" + server_setting + " exec '" + llama_server_program().string() + "' \"$@\"\n");
      std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    }
    const std::string runtime_sha256 = sha256_hex(read_test_file(runtime));
    const nlohmann::json config = {
        {"model",
         {{"fileName", "tiny.gguf"},
          {"url", model_url},
          {"sha256", sha256_hex(tiny_model_bytes())},
          {"bytes", tiny_model_bytes().size()}}},
        {"runtime",
         {{"release", "test"},
          {"directory", "llama-server"},
          {"files", {{{"name", "llama-server"}, {"sha256", runtime_sha256}}}}}},
        {"generationTimeoutSeconds", 30},
    };
    write_test_file(resources / "llm-model.config.json", config.dump(2));
  }

  [[nodiscard]] std::filesystem::path model_file() const { return data / "llm" / "tiny.gguf"; }
  void place_model() const { write_test_file(model_file(), tiny_model_bytes()); }
  [[nodiscard]] std::vector<pid_t> servers() const { return servers_using(dir.path().string()); }
  [[nodiscard]] bool no_server_left() const {
    return wait_until([&] { return servers().empty(); }, std::chrono::seconds(10));
  }
};

// A loopback server standing in for the model's address, answering each
// download as the test's current step says: 0 the wrong bytes (one bit
// flipped); 1 the whole file, slowly, to be cancelled; 2 cut off halfway; 3
// the rest, from the range the resumed download asks for.
class ScriptedModelAddress {
 public:
  std::atomic<int> step{0};
  const std::string model = tiny_model_bytes();
  const std::size_t half = model.size() / 2;

  [[nodiscard]] std::string url() const { return server_.url("/tiny.gguf"); }

 private:
  static std::string whole(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }

  RawHttpServer::Reply reply(const std::string& head) const {
    switch (step.load()) {
      case 0: {
        std::string wrong = model;
        wrong[wrong.size() / 3] ^= 1;
        return {whole(wrong), wrong};
      }
      case 1:
        return {whole(model), model, std::string::npos, std::chrono::milliseconds(20)};
      case 2:
        return {whole(model), model, half};
      default: {
        const std::string range = "Range: bytes=" + std::to_string(half) + "-\r\n";
        if (head.find(range) == std::string::npos) return {"HTTP/1.1 500 Unexpected\r\nContent-Length: 0\r\n", ""};
        return {"HTTP/1.1 206 Partial Content\r\nContent-Length: " + std::to_string(model.size() - half) +
                    "\r\nContent-Range: bytes " + std::to_string(half) + "-" + std::to_string(model.size() - 1) +
                    "/" + std::to_string(model.size()) + "\r\n",
                model.substr(half)};
      }
    }
  }

  RawHttpServer server_{[this](const std::string& head) { return reply(head); }};
};

}  // namespace parlowen::testing
