#pragma once
// The program's entry on Linux: assembles the shell with its services and the
// program's handlers, and runs it for the rest of the process's life.
//
// Main thread only.

#include <expected>
#include <functional>
#include <string>

#include "app/app_handle.h"

namespace parlowen::platform_linux {

// The start-up hook: runs once on the main thread after the hidden "main"
// window exists and before the event loop; an error ends the start.
using SetupHook = std::function<std::expected<void, std::string>(const app::AppHandle&)>;

// Builds the application handle (shell, shared records with an empty
// StartupCell, task runtime, deep links, opener, start at login), registers
// the main-window event handler, the second-start hand-over and the command
// dispatcher, and runs the shell. Started by an update ("--after-update
// <pid>"), it first waits for the replaced process to end. `version` is the
// program's package version. Never returns: the process ends with the
// shell's exit code (0 after exit(0) or a handed-over second start, 1 when
// the start failed, with "パルロウェンの起動に失敗しました: {}" logged). A
// loop ended with app::kRestartExitCode (restart.h) ends the process with 0
// and the program starts again once it has ended.
[[noreturn]] void run_app(int argc, char** argv, SetupHook setup, std::string version = PARLOWEN_VERSION);

}  // namespace parlowen::platform_linux
