// Starting the program again after this process; see start_again.h.
#include "platform/linux/start_again.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "common/child_environment.h"

namespace parlowen::platform_linux {

namespace {

// How often the waiter looks whether this process has ended.
constexpr long kLookNs = 20'000'000;

// The waiter, after fork: only system calls from here on.
[[noreturn]] void wait_then_execute(pid_t parent, const char* program, char* const* argv, char* const* envp,
                                    const char* failed, std::size_t failed_size, long open_max) {
  // Nothing of the old program stays open in the new one (nor here, where an
  // open lock or bus connection would outlive the parent).
  if (::syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
    for (long fd = 3; fd < open_max; ++fd) ::close(static_cast<int>(fd));
  ::setsid();
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  for (int number = 1; number < NSIG; ++number) ::sigaction(number, &plain, nullptr);
  // Once the parent has ended this process is another's child.
  const timespec look{0, kLookNs};
  while (::getppid() == parent) ::nanosleep(&look, nullptr);
  ::execve(program, argv, envp);
  (void)!::write(STDERR_FILENO, failed, failed_size);
  ::_exit(1);
}

}  // namespace

std::expected<void, std::string> start_again_after_exit(std::vector<std::string> args) {
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("/proc/self/exe: " + ec.message());
  if (args.empty()) args.push_back(program.string());
  std::vector<std::string> env = child_environment();
  const std::vector<char*> argv = null_ended_pointers(args);
  const std::vector<char*> envp = null_ended_pointers(env);
  const std::string failed = "パルロウェンを起動し直せません: " + program.string() + "\n";
  const long open_max = ::sysconf(_SC_OPEN_MAX) > 0 ? ::sysconf(_SC_OPEN_MAX) : 1024;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) wait_then_execute(parent, program.c_str(), argv.data(), envp.data(), failed.data(), failed.size(),
                                   open_max);
  return {};
}

}  // namespace parlowen::platform_linux
