#pragma once
// Starting the program again once this process has ended. A forked waiter
// holds nothing of this process (every descriptor but the standard three is
// closed in it, so the single-instance lock and the bus name go when this
// process ends), waits until this process has ended and then executes this
// process's program file with the given arguments and the user's environment,
// in a session of its own. The new program therefore starts as a first start.
//
// Main thread, at the end of the exit path: the caller ends the process right
// after.

#include <expected>
#include <string>
#include <vector>

namespace parlowen::platform_linux {

// Forks the waiter; `args` are the new program's arguments, its name first.
// Fails with the reason when the program file cannot be found or no process
// can be made.
[[nodiscard]] std::expected<void, std::string> start_again_after_exit(std::vector<std::string> args);

}  // namespace parlowen::platform_linux
