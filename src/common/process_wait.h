#pragma once
// Waiting for another process to end, also one that is not our child.
//
// Any thread; blocks up to the limit given.

#include <chrono>

namespace parlowen {

// Waits until process `pid` has ended, at most `limit`; true when it ended
// (also when it is a zombie nobody has reaped yet, or was never there).
bool wait_for_process_exit(int pid, std::chrono::milliseconds limit);

}  // namespace parlowen
