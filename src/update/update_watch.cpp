// The watch over a freshly started version; see update_watch.h.
#include "update/update_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include <fmt/format.h>

#include "common/log.h"
#include "common/process_wait.h"
#include "common/unique_fd.h"
#include "update/package_install.h"
#include "update/pending_update.h"

namespace parlowen::update {
namespace {

using std::chrono::milliseconds;

// The fd the new version receives the word's socket on.
constexpr int kConfirmFd = 3;

template <typename Number>
std::optional<Number> decimal(const std::string& text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty() || text.front() == '+')
    return std::nullopt;
  return value;
}

enum class Word { Up, Ended, TimedOut };

// Waits for the new version's byte on `socket`, at most `limit`.
Word wait_for_word(int socket, milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Word::TimedOut;
    pollfd p{socket, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return ready == 0 ? Word::TimedOut : Word::Ended;
    char byte = 0;
    const ssize_t n = ::read(socket, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    return n == 1 ? Word::Up : Word::Ended;  // 0: every holder of the other end has closed it
  }
}

// Ends the new version's whole process group (it leads a session of its own)
// and reaps it.
void end_new_version(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Points "current" back and starts the version it names again.
int roll_back(const UpdateWatch& w) {
  undo_update(w.root, w.new_version, w.rollback);
  if (w.rollback.empty()) return 1;
  if (!spawn_detached(w.root / w.rollback / w.executable, w.args, -1)) log_line("前の版を起動できませんでした");
  return 1;
}

}  // namespace

std::vector<std::string> watch_args(const UpdateWatch& w) {
  std::vector<std::string> out{std::string(kWatchUpdateOption),
                               w.root.string(),
                               w.executable.string(),
                               w.new_version,
                               w.rollback.string(),
                               std::to_string(w.old_pid),
                               std::to_string(w.limit.count())};
  out.insert(out.end(), w.args.begin(), w.args.end());
  return out;
}

std::optional<UpdateWatch> read_watch_args(const std::vector<std::string>& args) {
  constexpr std::size_t kFixed = 8;  // the program path, the option and six values
  if (args.size() < kFixed || args[1] != kWatchUpdateOption) return std::nullopt;
  const auto pid = decimal<pid_t>(args[6]);
  const auto limit = decimal<std::int64_t>(args[7]);
  if (!pid || *pid <= 0 || !limit || *limit <= 0 || args[2].empty() || args[3].empty() || args[4].empty())
    return std::nullopt;
  UpdateWatch w;
  w.root = args[2];
  w.executable = args[3];
  w.new_version = args[4];
  w.rollback = args[5];
  w.old_pid = *pid;
  w.limit = milliseconds(*limit);
  w.args.assign(args.begin() + kFixed, args.end());
  return w;
}

int run_update_watch(const UpdateWatch& w) {
  note_pending_update_watcher(w.root, w.new_version);
  if (!wait_for_process_exit(w.old_pid, w.limit)) log_line("更新前のパルロウェンが終わりません");

  std::vector<std::string> args = w.args;
  args.insert(args.end(), {"--after-update", std::to_string(w.old_pid), "--update-confirm-fd",
                           std::to_string(kConfirmFd)});
  // A socket, not a pipe: the new version's word to a watcher that is gone
  // fails quietly instead of raising SIGPIPE. Both ends sit above fd 3, so
  // the child's fd 3 is always a fresh copy (dup2 to the same fd would keep
  // close-on-exec).
  int pair[2] = {-1, -1};
  UniqueFd mine, theirs;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0) {
    mine.reset(::fcntl(pair[0], F_DUPFD_CLOEXEC, 10));
    theirs.reset(::fcntl(pair[1], F_DUPFD_CLOEXEC, 10));
    ::close(pair[0]);
    ::close(pair[1]);
  }
  if (!mine || !theirs) {
    log_line("更新した版を見守れないまま起動します");
    args.resize(args.size() - 2);
    return spawn_detached(w.root / "current" / w.executable, args, -1) ? 0 : roll_back(w);
  }

  const auto child = spawn_detached(w.root / "current" / w.executable, args, theirs.get());
  theirs.reset();
  if (!child) {
    log_fmt("更新した版 {} を起動できなかったので、前の版に戻します", w.new_version);
    return roll_back(w);
  }
  switch (wait_for_word(mine.get(), w.limit)) {
    case Word::Up:
      clear_pending_update(w.root, w.new_version);
      return 0;
    case Word::Ended:
      log_fmt("更新した版 {} が起動を知らせないまま終わったので、前の版に戻します", w.new_version);
      break;
    case Word::TimedOut:
      log_fmt("更新した版 {} が {} 秒のうちに起動を知らせなかったので、前の版に戻します", w.new_version,
              std::chrono::duration_cast<std::chrono::seconds>(w.limit).count());
      break;
  }
  end_new_version(*child);
  return roll_back(w);
}

int run_update_watch(const std::vector<std::string>& args) {
  const auto watch = read_watch_args(args);
  if (!watch) {
    log_line("更新の見守りの引数が読めません");
    return 2;
  }
  return run_update_watch(*watch);
}

}  // namespace parlowen::update
