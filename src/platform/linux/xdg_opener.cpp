// Starting other programs with posix_spawnp and an argument vector (never a
// shell). Each started program gets a session of its own and default signal
// handling, and a small detached thread reaps it, so no zombie is left; the
// caller never waits.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>

#include "common/child_environment.h"
#include "platform/linux/factories.h"

namespace parlowen::platform_linux {
namespace {

class SpawnOpener final : public app::Opener {
 public:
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
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    return {};
  }
};

}  // namespace

std::shared_ptr<app::Opener> make_spawn_opener() { return std::make_shared<SpawnOpener>(); }

}  // namespace parlowen::platform_linux
