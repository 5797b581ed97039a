#pragma once
// The hotkey commands: set_hotkey (check a captured combination, register it
// in place of the current hotkey and save it), set_hotkey_paused, and
// suspend_hotkey / resume_hotkey around the page's listening for a new
// combination.
//
// Records: the HotkeyState and the GlobalShortcuts service are registered at
// engine start; without them every command answers "unavailable".
// Threads: every call into the shortcut service runs on the blocking pool.

#include <optional>
#include <span>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.h"
#include "hotkey/accelerator.h"

namespace parlowen::commands {

[[nodiscard]] std::span<const CommandSpec> hotkey_command_table();

// The page's key press: an object with the booleans ctrl, alt, shift, meta and
// the string code, all required; nullopt for anything else.
[[nodiscard]] std::optional<hotkey::KeyPress> key_press_from_json(const nlohmann::json& value);

}  // namespace parlowen::commands
