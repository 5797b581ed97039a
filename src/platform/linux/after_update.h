#pragma once
// The start of a version that an update has just installed. The updater
// starts it as "parlowen --after-update <old pid>" and then ends; the new
// process must not take the single-instance lock or the bus name before the
// old one has let them go, or it would find "another instance" and quit,
// leaving none running.
//
// The update's watcher (update/update_watch.h) also gives it
// "--update-confirm-fd <fd>": its end of a socket pair on which the new
// version says it is up, once it holds the single-instance lock and its
// start-up hook has run; a version that never says so is replaced by the
// one it was installed over.
//
// Main thread, at the top of start-up.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/process_wait.h"
#include "common/unique_fd.h"

namespace parlowen::platform_linux {

// Removes "--after-update <pid>" from `args` (the program path first) and
// answers the pid; nullopt when the option is absent or its pid is not a
// positive decimal number (the option is still removed).
[[nodiscard]] std::optional<int> take_after_update_pid(std::vector<std::string>& args);

using parlowen::wait_for_process_exit;

// The new version's word to the update's watcher that it is up.
class UpdateConfirmation {
 public:
  // Removes "--update-confirm-fd <fd>" from `args` and keeps the fd (closed
  // on exec, so nothing this program starts holds it); without the option,
  // or with an fd below 3, there is nobody to tell and confirm() does nothing.
  [[nodiscard]] static UpdateConfirmation take(std::vector<std::string>& args);
  // Whether a watcher started this process (the option named a usable fd).
  [[nodiscard]] bool watched() const { return static_cast<bool>(fd_); }
  // Says "up" once (on the watcher's socket) and closes the fd. Main thread.
  void confirm();

 private:
  explicit UpdateConfirmation(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace parlowen::platform_linux
