#pragma once
// The restart that makes added speech models take effect. A program that
// started without good models runs without its engine; once the user has added
// the models and starts the program again, that second start is handed to the
// running program, which checks the models again. When they now pass, it ends
// the way a quit does (exit code kRestartExitCode, so the exit path runs) and
// the process entry starts the program again with the second start's
// arguments; otherwise the second start is answered as usual.
//
// Threads: maybe_restart_for_models from the event loop; the check runs on the
// runtime's blocking pool (inline without a runtime) and `otherwise` runs
// there. RestartRequest from any thread.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app_handle.h"

namespace parlowen::app {

// The exit code by which the event loop's end means "start again". An exit
// asked for earlier (a quit) keeps its own code, so no restart follows it.
inline constexpr int kRestartExitCode = 75;

// The arguments (the program path first) the program starts again with;
// registered by the process entry, which reads it when the loop ended with
// kRestartExitCode.
class RestartRequest {
 public:
  void set(std::vector<std::string> args);
  [[nodiscard]] std::optional<std::vector<std::string>> args() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::vector<std::string>> args_;  // guarded by mutex_
};

// For a second start with `args`: when the start-up found the speech models
// bad and a RestartRequest is registered, checks the models again; when they
// pass, records `args` and ends the event loop with kRestartExitCode,
// otherwise logs why and calls `otherwise`. Answers false (nothing done) when
// there is nothing to check: the models were good, the start-up has not
// finished, or no RestartRequest is registered.
[[nodiscard]] bool maybe_restart_for_models(const AppHandle& app, const std::vector<std::string>& args,
                                            std::function<void()> otherwise);

}  // namespace parlowen::app
