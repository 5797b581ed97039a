#pragma once
// What the kernel tells of a running process in /proc/<pid>/stat: its state
// and when it started. A pid and its start time together name one process,
// even after the pid is used again.
//
// Any thread.

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace parlowen {

struct ProcessStat {
  char state = '?';              // 'R' running, 'S' sleeping, 'Z' zombie, ...
  std::uint64_t start_ticks = 0;  // since boot, in clock ticks (sysconf(_SC_CLK_TCK)), on CLOCK_BOOTTIME
};

// The state and start time of process `pid`, or nullopt when it is gone or
// its line does not read.
[[nodiscard]] std::optional<ProcessStat> read_process_stat(pid_t pid);

}  // namespace parlowen
