#pragma once
// Runs a piece of a test in a forked copy of the test process, for code that
// may replace the process (exec) or block for ever when it is faulty: the
// test then fails by a deadline instead of vanishing or hanging.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

namespace parlowen::testing {

// Runs `body` in a child and answers the code it returns (the child ends with
// _exit, without the test's exit hooks); nullopt when the child did not end
// within `limit` (it is killed then), was ended by a signal, or the fork
// failed.
inline std::optional<int> exit_code_in_child(const std::function<int()>& body, std::chrono::milliseconds limit) {
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) ::_exit(body());
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) != child) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

}  // namespace parlowen::testing
