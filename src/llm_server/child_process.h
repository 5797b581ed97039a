#pragma once
// A child process in its own process group, started with fork/execve and
// watched through a pidfd. The child gets PR_SET_PDEATHSIG(SIGKILL), so it is
// killed when the thread that started it ends, also when the whole program
// dies without cleaning up: start it from a thread that lives as long as the
// child should (the supervisor thread).
//
// Threads: spawn() from any thread (that thread becomes the child's lifeline);
// one ChildProcess is used by one thread at a time.
// Invariant: pidfd_ is open until the destructor; once reaped_ is true no
// signal is sent (the pid may belong to another process by then).

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/unique_fd.h"
#include "llm_server/server_process.h"

namespace parlowen::llm_server {

class ChildProcess final : public ServerProcess {
 public:
  // Starts `program` with `args` (without argv[0]) and exactly the
  // environment `env` ("NAME=value" entries), all three standard streams on
  // /dev/null, in `working_folder`, with no other descriptors inherited.
  // Fails with the system's message when the program cannot be executed.
  [[nodiscard]] static std::expected<std::unique_ptr<ChildProcess>, std::string>
  spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
        const std::vector<std::string>& env, const std::filesystem::path& working_folder);

  ~ChildProcess() override;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  [[nodiscard]] bool llm_server_running() override;
  void kill_llm_server() override;
  [[nodiscard]] pid_t pid() const { return pid_; }

 private:
  ChildProcess(pid_t pid, UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
  pid_t pid_;
  UniqueFd pidfd_;
  bool reaped_ = false;
};

// The environment for a started program (child_environment()) without the
// variables whose names start with `remove_prefix`, and with the `set` entries
// ("NAME=value") in place of any of the same name.
[[nodiscard]] std::vector<std::string> environment_with(std::string_view remove_prefix,
                                                        const std::vector<std::string>& set);

}  // namespace parlowen::llm_server
