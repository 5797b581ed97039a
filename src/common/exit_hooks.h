#pragma once
// Work that must be done before the program ends on purpose: quit from the
// tray or the window, a termination signal, an update's hand-over. The
// process ends with _exit, which runs no destructor, so a part that owns such
// work (the clipboard hands its content to a clipboard manager) registers it
// here, and every planned exit runs the hooks just before it ends.
//
// Threads: any thread may add, remove or run. The hooks run once, on the
// first caller's thread, under the registry's lock: a second caller (two exit
// paths at once) waits until they are done, and a removal waits for a run in
// progress. A hook must not add or remove hooks.

#include <cstdint>
#include <functional>

namespace parlowen {

using ExitHookId = std::uint64_t;

// Registers `hook`; hooks run in the order they were added.
[[nodiscard]] ExitHookId add_exit_hook(std::function<void()> hook);

// Unregisters a hook; nothing when it is not registered.
void remove_exit_hook(ExitHookId id);

// Runs every registered hook once; later calls return at once (after the
// first run has finished). A hook that throws is skipped over.
void run_exit_hooks() noexcept;

}  // namespace parlowen
