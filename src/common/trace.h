#pragma once
// The program's own timeline, for the benchmark of the real program: named
// steps with the monotonic time they happened at, one line each
// ("<steady-clock ns> <step> <id>") in the file PARLOWEN_TRACE names when the
// program starts. Without that file a step costs one branch and writes
// nothing; the steps never change what the program does.
//
// Threads: trace_step() from any thread; lines never interleave.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace parlowen {

namespace trace_detail {
extern std::atomic<int> trace_fd;  // -1 while tracing is off
void write_step(std::string_view step, std::uint64_t id) noexcept;
}  // namespace trace_detail

// Notes `step` (of recording `id`, 0 when none) at the current time.
inline void trace_step(std::string_view step, std::uint64_t id = 0) noexcept {
  if (trace_detail::trace_fd.load(std::memory_order_relaxed) >= 0) [[unlikely]]
    trace_detail::write_step(step, id);
}

// Appends the steps to `path` from now on (created 0600); false when it
// cannot be opened, also when `path` is a symbolic link or anything else but
// a regular file (tracing then stays as it was).
bool open_trace(const std::filesystem::path& path);

}  // namespace parlowen
