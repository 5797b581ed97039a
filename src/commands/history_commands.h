#pragma once
// The home screen's history commands and the settings page's missed-pair
// commands: list and delete history rows, clear the history, list the missed
// correction pairs, register one in the dictionary or drop it for good. Each
// runs its store operation in its command task.

#include <span>

#include "commands/dispatcher.h"

namespace parlowen::commands {

[[nodiscard]] std::span<const CommandSpec> history_command_table();

}  // namespace parlowen::commands
