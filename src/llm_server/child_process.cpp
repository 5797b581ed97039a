// fork/execve with a pidfd; see child_process.h.
//
// Between fork and execve the child (a copy of a multi-threaded process) only
// makes async-signal-safe calls; everything it needs (argv, envp, /dev/null,
// the error pipe) is prepared before the fork. An execve failure reaches the
// parent through a close-on-exec pipe: end of file means the program runs.
#include "llm_server/child_process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/child_environment.h"

namespace parlowen::llm_server {
namespace {

constexpr int kKillWaitMs = 5000;

// glibc 2.36 declares these without C linkage for C++; call the kernel directly.
int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfd_send_signal(int pidfd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0)); }

std::string system_message(int err) { return std::error_code(err, std::generic_category()).message(); }

[[noreturn]] void child_fail(int pipe_fd) {
  const int err = errno;
  ssize_t ignored = ::write(pipe_fd, &err, sizeof err);
  (void)ignored;
  ::_exit(127);
}

}  // namespace

std::vector<std::string> environment_with(std::string_view remove_prefix, const std::vector<std::string>& set) {
  auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> out;
  for (std::string& entry : child_environment()) {
    const std::string_view name = name_of(entry);
    bool drop = name.starts_with(remove_prefix);
    for (const auto& s : set) drop = drop || name == name_of(s);
    if (!drop) out.push_back(std::move(entry));
  }
  out.insert(out.end(), set.begin(), set.end());
  return out;
}

std::expected<std::unique_ptr<ChildProcess>, std::string>
ChildProcess::spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& env, const std::filesystem::path& working_folder) {
  std::vector<std::string> argv_strings{program.string()};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<std::string> env_strings = env;
  std::vector<char*> argv = null_ended_pointers(argv_strings);
  std::vector<char*> envp = null_ended_pointers(env_strings);
  const std::string program_path = program.string();
  const std::string folder = working_folder.string();

  UniqueFd devnull{::open("/dev/null", O_RDWR | O_CLOEXEC)};
  if (!devnull) return std::unexpected(system_message(errno));
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(system_message(errno));
  UniqueFd err_read{pipe_fds[0]};
  UniqueFd err_write{pipe_fds[1]};

  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(system_message(errno));
  if (pid == 0) {
    const int w = err_write.get();
    ::setpgid(0, 0);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fail(w);
    if (::getppid() != parent) ::_exit(127);  // the starting thread is already gone
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, nullptr);
    if (::dup2(devnull.get(), 0) < 0 || ::dup2(devnull.get(), 1) < 0 || ::dup2(devnull.get(), 2) < 0)
      child_fail(w);
    if (::chdir(folder.c_str()) != 0) child_fail(w);
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execve(program_path.c_str(), argv.data(), envp.data());
    child_fail(w);
  }

  err_write.reset();
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(err_read.get(), &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(system_message(child_errno));
  }
  UniqueFd pidfd{pidfd_open(pid)};
  if (!pidfd) {
    const int err = errno;
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(system_message(err));
  }
  return std::unique_ptr<ChildProcess>(new ChildProcess(pid, std::move(pidfd)));
}

ChildProcess::~ChildProcess() { kill_llm_server(); }

bool ChildProcess::llm_server_running() {
  if (reaped_) return false;
  siginfo_t info{};
  if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_.get()), &info, WEXITED | WNOHANG) != 0)
    return false;
  if (info.si_pid == 0) return true;
  reaped_ = true;
  return false;
}

void ChildProcess::kill_llm_server() {
  if (reaped_) return;
  pidfd_send_signal(pidfd_.get(), SIGKILL);
  ::kill(-pid_, SIGKILL);  // anything the server started in its group
  pollfd p{pidfd_.get(), POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, kKillWaitMs);
  } while (r < 0 && errno == EINTR);
  siginfo_t info{};
  if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_.get()), &info, WEXITED | WNOHANG) == 0 &&
      info.si_pid != 0)
    reaped_ = true;
}

}  // namespace parlowen::llm_server
