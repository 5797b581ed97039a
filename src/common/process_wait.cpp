// A pidfd turns readable when its process ends, even while the process is a
// zombie that nobody has reaped yet (the process's parent may be a shell that
// never waits), which kill(pid, 0) would still report as alive.
#include "common/process_wait.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "common/unique_fd.h"

namespace parlowen {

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

}  // namespace parlowen
