#pragma once
// Variables the program sets for its own libraries (how WebKit draws, say)
// and keeps out of the programs it starts, which get the user's environment.
//
// Threads: set_own_variable() before any other thread runs (setenv is not
// safe beside threads that read the environment); child_environment() from
// any thread after that.

#include <string>
#include <vector>

namespace parlowen {

// Sets `name` to `value` for this process, unless the user's environment
// sets it already (then theirs stays, for this process and the started ones).
void set_own_variable(const char* name, const char* value);

// This process's environment ("NAME=value" entries) without the variables
// that set_own_variable() set.
[[nodiscard]] std::vector<std::string> child_environment();

// Pointers to `strings`, ended by a null pointer, as execve and posix_spawn
// take their arguments and environment.
[[nodiscard]] std::vector<char*> null_ended_pointers(std::vector<std::string>& strings);

}  // namespace parlowen
