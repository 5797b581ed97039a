// The start after an update: the option that names the replaced process, and
// the wait for a process to end (a child that has ended but was not reaped
// yet counts as ended).

#include "platform/linux/after_update.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace parlowen::platform_linux {
namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

TEST(AfterUpdate, TakesTheOptionOutOfTheArguments) {
  struct Case {
    Args args;
    std::optional<int> pid;
    Args rest;
  };
  const Case cases[] = {
      {{"parlowen"}, std::nullopt, {"parlowen"}},
      {{"parlowen", "--after-update", "4242"}, 4242, {"parlowen"}},
      {{"parlowen", "--autostart", "--after-update", "7", "parlowen://x"}, 7, {"parlowen", "--autostart", "parlowen://x"}},
      {{"parlowen", "--after-update", "+7"}, std::nullopt, {"parlowen"}},
      {{"parlowen", "--after-update", "0"}, std::nullopt, {"parlowen"}},
      {{"parlowen", "--after-update", "12ab"}, std::nullopt, {"parlowen"}},
      {{"parlowen", "--after-update"}, std::nullopt, {"parlowen"}},
  };
  for (const Case& c : cases) {
    Args args = c.args;
    EXPECT_EQ(take_after_update_pid(args), c.pid) << ::testing::PrintToString(c.args);
    EXPECT_EQ(args, c.rest);
  }
}

// The word to the update's watcher: one byte once, on an fd that nothing the
// program starts inherits; without the option (or with a standard stream's
// fd) nothing is written anywhere.
TEST(AfterUpdate, ConfirmsOnceOnTheWatchersSocket) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  Args args{"parlowen", "--update-confirm-fd", std::to_string(pair[1]), "--autostart"};
  UpdateConfirmation confirmation = UpdateConfirmation::take(args);
  EXPECT_EQ(args, (Args{"parlowen", "--autostart"}));
  EXPECT_NE(::fcntl(pair[1], F_GETFD) & FD_CLOEXEC, 0);
  confirmation.confirm();
  confirmation.confirm();
  char word[4] = {};
  EXPECT_EQ(::read(pair[0], word, sizeof word), 1) << "one byte, then the end";
  EXPECT_EQ(::read(pair[0], word, sizeof word), 0);
  ::close(pair[0]);

  for (Args other : {Args{"parlowen"}, Args{"parlowen", "--update-confirm-fd", "2"}}) {
    UpdateConfirmation none = UpdateConfirmation::take(other);
    none.confirm();  // writes nothing to standard error
    EXPECT_EQ(other, Args{"parlowen"});
  }
}

TEST(AfterUpdate, WaitsUntilTheProcessHasEnded) {
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(go[1]);
    char byte;
    (void)::read(go[0], &byte, 1);
    ::_exit(0);
  }
  ::close(go[0]);
  EXPECT_FALSE(wait_for_process_exit(child, 100ms)) << "still running";
  ::close(go[1]);  // the child reads end of file and exits
  EXPECT_TRUE(wait_for_process_exit(child, 60s)) << "ended but not reaped";
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(wait_for_process_exit(child, 60s)) << "gone";
}

}  // namespace
}  // namespace parlowen::platform_linux
