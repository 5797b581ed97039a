#pragma once
// The restart that makes added speech models take effect. A program that
// started without good models runs without its engine; once the user has added
// the models and starts the program again, that second start is handed to the
// running program, which checks the models again. When they now pass, it ends
// the way a quit does (exit code kRestartExitCode, so the exit path runs) and
// the process entry starts the program again with the second start's
// arguments; otherwise the program keeps the check's reason for the home
// screen (LastModelCheck), tells the page and the second start why, and the
// second start is answered as usual.
//
// Threads: maybe_restart_for_models from the event loop; the check runs on the
// runtime's blocking pool (inline without a runtime) and `otherwise` runs
// there. RestartRequest and LastModelCheck from any thread.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app_handle.h"
#include "app/second_start_reply.h"
#include "model_files/model_files.h"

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

// Why the speech models are not in use: the first failure of their latest
// check (the start-up's, then that of each second start that checked them
// again); empty when that check passed. Registered by the start-up hook.
class LastModelCheck {
 public:
  void set(std::optional<model_files::ModelCheckError> failure);
  [[nodiscard]] std::optional<model_files::ModelCheckError> failure() const;

 private:
  mutable std::mutex mutex_;
  std::optional<model_files::ModelCheckError> failure_;  // guarded by mutex_
};

// For a second start with `args`: when the start-up found the speech models
// bad and a RestartRequest is registered, checks the models again. When they
// pass, tells `reply` (when there is one) that the program starts again, lets
// go of it, records `args` and ends the event loop with kRestartExitCode.
// Otherwise logs "音声モデルはまだ使えません: {}" with the check's reason,
// tells `reply` the same and where the way to fix it is shown, keeps the
// reason in LastModelCheck, emits "home-updated" to "main" and calls
// `otherwise`. Answers false (nothing done) when there is nothing to check:
// the models were good, the start-up has not finished, or no RestartRequest
// is registered.
[[nodiscard]] bool maybe_restart_for_models(const AppHandle& app, const std::vector<std::string>& args,
                                            std::shared_ptr<SecondStartReply> reply,
                                            std::function<void()> otherwise);

}  // namespace parlowen::app
