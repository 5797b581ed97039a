#pragma once
// The start of a version that an update has just installed. The updater
// starts it as "parlowen --after-update <old pid>" and then ends; the new
// process must not take the single-instance lock or the bus name before the
// old one has let them go, or it would find "another instance" and quit,
// leaving none running.
//
// Main thread, at the top of start-up.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace parlowen::platform_linux {

// Removes "--after-update <pid>" from `args` (the program path first) and
// answers the pid; nullopt when the option is absent or its pid is not a
// positive decimal number (the option is still removed).
[[nodiscard]] std::optional<int> take_after_update_pid(std::vector<std::string>& args);

// Waits until process `pid` has ended, at most `limit`; true when it ended.
bool wait_for_process_exit(int pid, std::chrono::milliseconds limit);

}  // namespace parlowen::platform_linux
