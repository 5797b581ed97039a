#pragma once
// The settings page's commands: get_settings, which answers everything the
// page shows, and one setter per setting.
//
// Threads: the commands run as tasks; the device listing and the
// language-model switch run on the runtime's blocking pool.

#include <span>

#include "commands/dispatcher.h"

namespace parlowen::commands {

[[nodiscard]] std::span<const CommandSpec> settings_command_table();

}  // namespace parlowen::commands
