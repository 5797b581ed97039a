#pragma once
// What the supervisor knows of one running llama-server: the process it can
// watch and kill, the key and the Unix socket that reach it, and why a launch
// failed.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "llm_server/socket_folder.h"

namespace parlowen::llm_server {

// Reaches the running server: its per-start bearer key (64 lowercase hex
// characters), the path of the Unix socket it listens on, and its process id
// (a request goes out only when the socket's peer is that process).
struct ServerInfo {
  std::string key;
  std::filesystem::path socket;
  pid_t pid = 0;
  bool operator==(const ServerInfo&) const = default;
};

// One server process. Destroying it kills the process and waits for it.
// Threads: used by one thread at a time (the supervisor's).
class ServerProcess {
 public:
  virtual ~ServerProcess() = default;
  // True while the process has not exited; never waits. A failed query
  // counts as not running.
  [[nodiscard]] virtual bool llm_server_running() = 0;
  // Kills the process and waits for it to end; failures are ignored.
  virtual void kill_llm_server() = 0;
};

// A successful launch. Dropping it kills the server, then removes its
// socket folder (members end in reverse order).
struct RunningServer {
  std::string key;
  std::filesystem::path socket;
  SocketFolder folder;  // holds `socket`; empty where a test stands in for the server
  std::unique_ptr<ServerProcess> process;
  pid_t pid = 0;  // the process's id: a request goes out only when the socket's peer is it
};

struct LaunchError {
  enum class Kind {
    Stopped,  // the stop flag was seen; nothing is logged
    Failed,   // with a Japanese message that the supervisor logs
  };
  Kind kind;
  std::string message;
};

// Starts one server; reads `stop` while it waits and answers Stopped when it
// is set. Called on the supervisor thread only.
using Launcher = std::function<std::expected<RunningServer, LaunchError>(const std::atomic<bool>& stop)>;

}  // namespace parlowen::llm_server
