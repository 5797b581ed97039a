#pragma once
// The page's update command, install_update: runs the install routine on the
// blocking pool and answers null, or the routine's stop reason as the error
// code ("unavailable", "gone", "download", "verify", "install"). A run that
// hands over to the new version never answers: the process ends.
//
// Threads: the command task waits for the routine's blocking job.

#include <span>

#include "commands/dispatcher.h"

namespace parlowen::commands {

[[nodiscard]] std::span<const CommandSpec> update_command_table();

}  // namespace parlowen::commands
