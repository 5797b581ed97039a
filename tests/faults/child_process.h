#pragma once
// A child process for fault tests: fork, run a function in the child (which
// never returns to the test), and kill or reap it from the parent.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace parlowen::testing {

class Child {
 public:
  // Forks; the child runs `body` and ends with _exit(0).
  explicit Child(const std::function<void()>& body) {
    pid_ = ::fork();
    if (pid_ == 0) {
      body();
      ::_exit(0);
    }
  }
  ~Child() { kill(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  [[nodiscard]] bool started() const { return pid_ > 0; }
  // SIGKILL, then waits for the child to be gone.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// A pipe whose read end the parent waits on for the child's one-byte signals.
class Signal {
 public:
  Signal() { (void)::pipe(fds_); }
  ~Signal() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;
  void send() { (void)!::write(fds_[1], "x", 1); }
  // True once a signal came.
  bool wait() {
    char c;
    return ::read(fds_[0], &c, 1) == 1;
  }

 private:
  int fds_[2] = {-1, -1};
};

}  // namespace parlowen::testing
