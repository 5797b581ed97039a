// The real hand-over to a new version, process by process: an installed
// package whose program is a small script; a forked copy of this test as the
// replaced version, which installs and really exits; the stand-in program
// (watch_program_main.cpp) as the running version, which watches the new one
// and, when it does not come up, is started again.

#include "update/package_install.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/expected.h"
#include "support/test_dir.h"
#include "update/package_fixtures.h"
#include "update/update_watch.h"

namespace parlowen::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls `condition` every 50 ms for up to `limit`.
template <typename Condition>
bool within(std::chrono::milliseconds limit, Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Whether a watcher over `root` still runs.
bool watcher_runs(const fs::path& root) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string cmdline = testing::read_test_file(entry.path() / "cmdline");
    if (cmdline.find(std::string(kWatchUpdateOption) + '\0' + root.string() + '\0') != std::string::npos) return true;
  }
  return false;
}

class ProcessStart : public ::testing::Test {
 protected:
  ProcessStart() {
    fs::create_directories(root_ / "1.0.0/bin");
    fs::copy_file(WATCH_PROGRAM, root_ / "1.0.0/bin/parlowen");
    fs::create_directory_symlink("1.0.0", root_ / "current");
  }

  // The replaced version: a forked copy of this process installs `script` as
  // 2.0.0 and ends as the real program does; answers its exit code.
  int install_in_a_replaced_process(const std::string& script) {
    const std::string package = testing::make_tar({testing::tar_file("bin/parlowen", script, 0755)});
    const pid_t replaced = ::fork();
    if (replaced == 0) {
      auto file = PackageFile::holding(root_, package);
      if (!file) ::_exit(3);
      const auto process = make_process_control();
      (void)install_package(*file, "2.0.0", {root_, "bin/parlowen", "1.0.0", {marker_.string(), "two words"}},
                            *process, {});
      ::_exit(4);  // only when the install failed
    }
    int status = 0;
    ::waitpid(replaced, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  testing::TempDir dir_;
  const fs::path root_ = fs::canonical(dir_.path()) / "versions";
  const fs::path marker_ = dir_ / "started";
};

TEST_F(ProcessStart, ANewVersionThatComesUpRunsInASessionOfItsOwnAndStays) {
  // Writes its arguments and its /proc stat line (field 6 is the session),
  // then says it is up.
  const std::string script = "#!/bin/sh\nprintf '%s|' \"$@\" > \"$1.args\"\ncat /proc/$$/stat > \"$1.tmp\"\n"
                             "mv \"$1.tmp\" \"$1\"\nprintf up >&3\nsleep 1\n";
  ASSERT_EQ(install_in_a_replaced_process(script), 0);

  ASSERT_TRUE(within(20s, [&] { return fs::exists(marker_); })) << "the new version did not run";
  const std::string args = testing::read_test_file(marker_.string() + ".args");
  EXPECT_TRUE(args.starts_with(marker_.string() + "|two words|--after-update|")) << args;
  EXPECT_TRUE(args.ends_with("|--update-confirm-fd|3|")) << args;
  std::istringstream stat(testing::read_test_file(marker_));
  std::string pid, name, state, ppid, pgrp, session;
  stat >> pid >> name >> state >> ppid >> pgrp >> session;
  EXPECT_EQ(session, pid) << "the new version leads a session of its own";

  EXPECT_TRUE(within(20s, [&] { return !watcher_runs(root_); })) << "the watcher did not end after the word";
  EXPECT_EQ(fs::read_symlink(root_ / "current"), "2.0.0");
  EXPECT_FALSE(fs::exists(marker_.string() + ".previous")) << "the previous version was started again";
}

TEST_F(ProcessStart, ANewVersionThatExitsAtOnceIsReplacedByThePreviousOne) {
  ASSERT_EQ(install_in_a_replaced_process("#!/bin/sh\nexit 3\n"), 0);

  ASSERT_TRUE(within(20s, [&] { return fs::exists(marker_.string() + ".previous"); }))
      << "the previous version did not start again";
  EXPECT_EQ(testing::read_test_file(marker_.string() + ".previous"), marker_.string() + "|two words|");
  EXPECT_EQ(fs::read_symlink(root_ / "current"), "1.0.0");
  EXPECT_TRUE(within(20s, [&] { return !watcher_runs(root_); }));
}

// A version that neither comes up nor ends is ended with its process group
// once the limit has passed; the watch runs in this process here, with a
// short limit, over a replaced process that has already ended.
TEST_F(ProcessStart, ANewVersionThatHangsIsEndedAfterTheLimit) {
  fs::create_directories(root_ / "2.0.0/bin");
  testing::write_test_file(root_ / "2.0.0/bin/parlowen", "#!/bin/sh\necho $$ > \"$1.hung\"\nexec sleep 60\n");
  fs::permissions(root_ / "2.0.0/bin/parlowen", fs::perms::owner_all);
  ASSERT_OK(point_current_at(root_, "2.0.0"));
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run_update_watch(UpdateWatch{root_, "bin/parlowen", "2.0.0", "1.0.0", gone, 1s, {marker_.string()}}), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

  const std::string hung = testing::read_test_file(marker_.string() + ".hung");
  ASSERT_FALSE(hung.empty()) << "the new version never ran";
  EXPECT_NE(::kill(std::stoi(hung), 0), 0) << "the new version still runs";
  EXPECT_EQ(fs::read_symlink(root_ / "current"), "1.0.0");
  EXPECT_TRUE(within(20s, [&] { return fs::exists(marker_.string() + ".previous"); }));
}

TEST(WatchArgs, ReadBackAsWrittenAndRefusedOtherwise) {
  const UpdateWatch watch{"/home/u/.local/lib/parlowen", "bin/parlowen", "2.0.0", "1.0.0", 4242, 30s, {"--autostart"}};
  std::vector<std::string> args{"/home/u/.local/lib/parlowen/1.0.0/bin/parlowen"};
  for (std::string& a : watch_args(watch)) args.push_back(std::move(a));
  EXPECT_EQ(read_watch_args(args), watch);

  const auto with = [&](std::size_t index, std::string value) {
    auto changed = args;
    changed[index] = std::move(value);
    return changed;
  };
  for (const auto& bad : {with(1, "--after-update"), with(6, "0"), with(6, "+4242"), with(7, "30 s"), with(4, ""),
                          std::vector<std::string>(args.begin(), args.begin() + 7)})
    EXPECT_EQ(read_watch_args(bad), std::nullopt) << ::testing::PrintToString(bad);
}

}  // namespace
}  // namespace parlowen::update
