// Starting other programs with posix_spawnp and an argument vector (never a
// shell). Each started program gets a session of its own and default signal
// handling. A small detached thread reaps it, so no zombie is left, and hands
// its exit status to the caller, who waits for it at most the verdict limit.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "common/child_environment.h"
#include "platform/linux/factories.h"

namespace parlowen::platform_linux {
namespace {

// The exit status of one started program, once its reaper has it.
struct Verdict {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<int> status;  // guarded by mutex
};

// Why a program that ended failed, or nothing when it ended well.
std::optional<std::string> failure_of(const std::string& program, int status) {
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  if (WIFEXITED(status)) return program + ": 終了コード " + std::to_string(WEXITSTATUS(status)) + " で終わりました";
  if (WIFSIGNALED(status)) return program + ": シグナル " + std::to_string(WTERMSIG(status)) + " で終わりました";
  return program + ": 終わり方がわかりません";
}

class SpawnOpener final : public app::Opener {
 public:
  explicit SpawnOpener(std::chrono::milliseconds verdict_limit) : verdict_limit_(verdict_limit) {}

  std::expected<void, std::string> open(const std::string& target) override {
    // xdg-open would read a leading "-" as an option.
    if (target.empty() || target.front() == '-') return std::unexpected("cannot open \"" + target + "\"");
    return spawn({"xdg-open", target});
  }

  std::expected<void, std::string> spawn(const std::vector<std::string>& argv) override {
    if (argv.empty()) return std::unexpected(std::string("no program to start"));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    std::vector<std::string> env = child_environment();
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, args[0], nullptr, &attributes, args.data(), null_ended_pointers(env).data());
    posix_spawnattr_destroy(&attributes);
    if (error != 0) return std::unexpected(argv[0] + ": " + std::strerror(error));

    auto verdict = std::make_shared<Verdict>();
    std::thread([pid, verdict] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      std::lock_guard lock(verdict->mutex);
      verdict->status = status;
      verdict->cv.notify_all();
    }).detach();
    std::unique_lock lock(verdict->mutex);
    if (!verdict->cv.wait_for(lock, verdict_limit_, [&] { return verdict->status.has_value(); })) return {};
    if (auto failure = failure_of(argv[0], *verdict->status)) return std::unexpected(std::move(*failure));
    return {};
  }

 private:
  const std::chrono::milliseconds verdict_limit_;
};

}  // namespace

std::shared_ptr<app::Opener> make_spawn_opener(std::chrono::milliseconds verdict_limit) {
  return std::make_shared<SpawnOpener>(verdict_limit);
}

}  // namespace parlowen::platform_linux
