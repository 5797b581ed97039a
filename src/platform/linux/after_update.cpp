// A pidfd turns readable when its process ends, even while the process is a
// zombie that nobody has reaped yet (the old version's parent may be a shell
// that never waits), which kill(pid, 0) would still report as alive.
#include "platform/linux/after_update.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <thread>

#include "common/unique_fd.h"

namespace parlowen::platform_linux {

std::optional<int> take_after_update_pid(std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] != "--after-update") continue;
    std::optional<int> pid;
    if (i + 1 < args.size()) {
      const std::string& text = args[i + 1];
      int value = 0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (error == std::errc() && end == text.data() + text.size() && value > 0 && text.front() != '+') pid = value;
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
    } else {
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return pid;
  }
  return std::nullopt;
}

bool wait_for_process_exit(int pid, std::chrono::milliseconds limit) {
  UniqueFd fd{static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))};
  if (!fd) {
    if (errno == ESRCH) return true;
    // No pidfd (an old kernel): look every 50 ms.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (::kill(pid, 0) == 0 || errno == EPERM) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }
  pollfd p{fd.get(), POLLIN, 0};
  for (;;) {
    const int r = ::poll(&p, 1, static_cast<int>(limit.count()));
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

}  // namespace parlowen::platform_linux
