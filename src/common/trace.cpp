// The program's timeline; see trace.h.
#include "common/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include <fmt/format.h>

#include "common/atomic_file.h"

namespace parlowen {

namespace trace_detail {

std::atomic<int> trace_fd{-1};

void write_step(std::string_view step, std::uint64_t id) noexcept {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  fmt::memory_buffer line;
  fmt::format_to(std::back_inserter(line), "{} {} {}\n",
                 std::chrono::duration_cast<std::chrono::nanoseconds>(now).count(), step, id);
  // One write of a whole line to a file opened for appending: lines of
  // several threads never mix.
  (void)::write(trace_fd.load(std::memory_order_relaxed), line.data(), line.size());
}

}  // namespace trace_detail

bool open_trace(const std::filesystem::path& path) {
  // Never through a link: someone who can write where the file goes must not
  // steer the lines into another of the user's files. Nor into a FIFO, whose
  // open would wait for a reader before the program has even started.
  const int fd = open_regular_file(path, O_WRONLY | O_CREAT | O_APPEND, 0600).release();
  if (fd < 0) return false;
  const int previous = trace_detail::trace_fd.exchange(fd);
  if (previous >= 0) ::close(previous);
  return true;
}

}  // namespace parlowen
