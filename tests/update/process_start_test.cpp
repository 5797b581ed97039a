// The real hand-over to a new version, process by process: an installed
// package whose program is a small script or the stand-in program; a forked
// copy of this test as the replaced version, which installs and really
// exits; the stand-in program (watch_program_main.cpp) as the running
// version, which watches the new one and, when it does not come up, is
// started again; and the watcher killed part way, as a logout does, with the
// next start of "current" after it.

#include "update/package_install.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/child_run.h"
#include "support/expected.h"
#include "support/test_dir.h"
#include "common/process_wait.h"
#include "update/package_fixtures.h"
#include "update/pending_update.h"
#include "update/update_watch.h"

namespace parlowen::update {

void PrintTo(const PendingUpdate& p, std::ostream* out) {
  const auto process = [](const std::optional<RecordedProcess>& r) {
    return r ? std::to_string(r->pid) + "@" + std::to_string(r->since) : std::string("-");
  };
  *out << p.version << " over " << p.previous << ", watcher " << process(p.watcher) << ", attempt "
       << process(p.attempt);
}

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

// The pid of a watcher over `root` that still runs, or 0.
pid_t running_watcher(const fs::path& root) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string cmdline = testing::read_test_file(entry.path() / "cmdline");
    if (cmdline.find(std::string(kWatchUpdateOption) + '\0' + root.string() + '\0') == std::string::npos) continue;
    return std::stoi(entry.path().filename().string());  // a zombie's command line is empty
  }
  return 0;
}
bool watcher_runs(const fs::path& root) { return running_watcher(root) != 0; }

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

  // A start of "current" as a start at login makes it; answers its exit
  // code, or -1 when it did not end within 20 s (it is ended then).
  int start_at_login() {
    const auto pid = spawn_detached(root_ / "current/bin/parlowen", {marker_.string(), "two words"}, -1);
    if (!pid) return -1;
    int status = 0;
    if (!within(20s, [&] { return ::waitpid(*pid, &status, WNOHANG) == *pid; })) {
      ::kill(-*pid, SIGKILL);
      ::waitpid(*pid, nullptr, 0);
      return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string new_version_starts() const { return testing::read_test_file(marker_.string() + ".new"); }

  testing::TempDir dir_;
  const fs::path root_ = fs::canonical(dir_.path()) / "versions";
  const fs::path marker_ = dir_ / "started";
};

// Starts for real; the exit is left out, so this process stays the one the
// watcher waits for.
class StayingProcess final : public ProcessControl {
 public:
  std::expected<void, UpdaterError> start_detached(const fs::path& program,
                                                   const std::vector<std::string>& args) override {
    return real_->start_detached(program, args);
  }
  void exit_process(int) override {}

 private:
  std::shared_ptr<ProcessControl> real_ = make_process_control();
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
  EXPECT_EQ(read_pending_update(root_), std::nullopt) << "the word clears the record";
}

TEST_F(ProcessStart, ANewVersionThatExitsAtOnceIsReplacedByThePreviousOne) {
  ASSERT_EQ(install_in_a_replaced_process("#!/bin/sh\nexit 3\n"), 0);

  ASSERT_TRUE(within(20s, [&] { return fs::exists(marker_.string() + ".previous"); }))
      << "the previous version did not start again";
  EXPECT_EQ(testing::read_test_file(marker_.string() + ".previous"), marker_.string() + "|two words|");
  EXPECT_EQ(fs::read_symlink(root_ / "current"), "1.0.0");
  EXPECT_TRUE(within(20s, [&] { return !watcher_runs(root_); }));
  EXPECT_EQ(read_pending_update(root_), std::nullopt) << "the roll-back clears the record";
}

// A logout right after the update: the watcher is killed after it started
// the new version, which hangs, and then the new version is killed too. The
// next start goes back to the previous version instead of hanging again.
TEST_F(ProcessStart, AfterTheWatcherDiesWithAHungNewVersionTheNextStartGoesBack) {
  testing::write_test_file(marker_.string() + ".hang", "");
  ASSERT_EQ(install_in_a_replaced_process(testing::read_test_file(WATCH_PROGRAM)), 0);
  ASSERT_TRUE(within(20s, [&] { return !new_version_starts().empty(); })) << "the new version did not run";
  const std::string started = new_version_starts();
  ASSERT_TRUE(started.ends_with(" watched\n")) << started;
  const pid_t watcher = running_watcher(root_);
  ASSERT_NE(watcher, 0) << "the watcher ended before the new version said it is up";
  ::kill(watcher, SIGKILL);
  ASSERT_TRUE(wait_for_process_exit(watcher, 20s));
  ::kill(std::stoi(started), SIGKILL);
  ASSERT_TRUE(wait_for_process_exit(std::stoi(started), 20s));
  ASSERT_EQ(fs::read_symlink(root_ / "current"), "2.0.0");

  EXPECT_EQ(start_at_login(), 0);

  EXPECT_EQ(testing::read_test_file(marker_.string() + ".previous"), marker_.string() + "|two words|")
      << "the previous version did not take the start over";
  EXPECT_EQ(fs::read_symlink(root_ / "current"), "1.0.0");
  EXPECT_EQ(new_version_starts(), started) << "the new version was started again";
  EXPECT_EQ(read_pending_update(root_), std::nullopt);
}

// A logout right after the update: the watcher is killed before it started
// the new version, which exits at once. The next start runs under a watcher
// of its own, which goes back.
TEST_F(ProcessStart, AfterTheWatcherDiesBeforeItStartsTheNewVersionTheNextStartIsWatched) {
  auto package = PackageFile::holding(
      root_, testing::make_tar({testing::tar_file("bin/parlowen", testing::read_test_file(WATCH_PROGRAM), 0755)}));
  ASSERT_TRUE(package.has_value());
  StayingProcess process;
  ASSERT_OK(install_package(*package, "2.0.0", {root_, "bin/parlowen", "1.0.0", {marker_.string(), "two words"}},
                            process, {}));
  std::optional<RecordedProcess> watcher;
  ASSERT_TRUE(within(20s, [&] {
    const auto pending = read_pending_update(root_);
    watcher = pending ? pending->watcher : std::nullopt;
    return watcher.has_value();
  })) << "the watcher did not note itself";
  ::kill(watcher->pid, SIGKILL);
  ::waitpid(watcher->pid, nullptr, 0);
  ASSERT_EQ(new_version_starts(), "") << "the watcher started the new version before it was killed";

  EXPECT_EQ(start_at_login(), 0) << "the start did not hand over to a watcher";

  ASSERT_TRUE(within(20s, [&] { return fs::exists(marker_.string() + ".previous"); }))
      << "the previous version did not start again";
  EXPECT_EQ(testing::read_test_file(marker_.string() + ".previous"), marker_.string() + "|two words|");
  const std::string started = new_version_starts();
  EXPECT_TRUE(started.ends_with(" watched\n") && started.find('\n') + 1 == started.size()) << started;
  EXPECT_EQ(fs::read_symlink(root_ / "current"), "1.0.0");
  EXPECT_TRUE(within(20s, [&] { return !watcher_runs(root_); }));
  EXPECT_EQ(read_pending_update(root_), std::nullopt);
}

// Starts of the version that go on: the record leaves the start to the
// single-instance lock, to the watcher or to nobody.
TEST_F(ProcessStart, AStartGoesOnWhileAnotherOneOrTheWatcherRuns) {
  fs::create_directories(root_ / "2.0.0/bin");
  const auto me = this_process();
  ASSERT_TRUE(me.has_value());
  const RecordedProcess gone{me->pid, me->since + 1};  // this pid, another start time: a reused pid
  struct Case {
    const char* name;
    std::optional<PendingUpdate> record;
    const char* current;
    bool watched;
    std::optional<PendingUpdate> after;
  };
  const Case cases[] = {
      {"no record", std::nullopt, "2.0.0", false, std::nullopt},
      {"another version's", PendingUpdate{"3.0.0", "2.0.0", {}, gone}, "2.0.0", false,
       PendingUpdate{"3.0.0", "2.0.0", {}, gone}},
      {"current names another version", PendingUpdate{"2.0.0", "1.0.0", {}, gone}, "1.0.0", false,
       PendingUpdate{"2.0.0", "1.0.0", {}, gone}},
      {"a second start", PendingUpdate{"2.0.0", "1.0.0", gone, me}, "2.0.0", false,
       PendingUpdate{"2.0.0", "1.0.0", gone, me}},
      {"the watcher is about to start it", PendingUpdate{"2.0.0", "1.0.0", me, {}}, "2.0.0", false,
       PendingUpdate{"2.0.0", "1.0.0", me, {}}},
      {"started by the watcher", PendingUpdate{"2.0.0", "1.0.0", me, gone}, "2.0.0", true,
       PendingUpdate{"2.0.0", "1.0.0", me, me}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(root_ / kPendingUpdateFile);
    if (c.record) ASSERT_OK(write_pending_update(root_, *c.record));
    ASSERT_OK(point_current_at(root_, c.current));
    EXPECT_EQ(settle_pending_update({root_, "bin/parlowen", "2.0.0", {}}, {}, c.watched), std::nullopt);
    EXPECT_EQ(read_pending_update(root_), c.after);
    EXPECT_EQ(fs::read_symlink(root_ / "current"), c.current);
  }
}

// Something at the record's place that is not a record whose previous
// version is a folder beside "current" is removed and the start goes on, even
// with the attempt ended (going back) or with neither attempt nor watcher
// (handing over to a watcher, which would go back): "current" is never
// pointed, nor a program started, anywhere else. Each start runs in a child,
// which a faulty start replaces with the program it goes back to, or leaves
// waiting for good on a FIFO.
TEST_F(ProcessStart, AMalformedRecordIsRemovedAndTheStartGoesOn) {
  fs::create_directories(root_ / "2.0.0/bin");
  fs::copy_file(WATCH_PROGRAM, root_ / "2.0.0/bin/parlowen");  // also the watcher a hand-over starts
  // Programs where a name that leads elsewhere would find one: each notes
  // that it ran.
  const fs::path ran = dir_ / "ran";
  for (const fs::path& folder : {dir_ / "outside", dir_.path(), root_, root_ / "2.0.0/nested"}) {
    fs::create_directories(folder / "bin");
    testing::write_test_file(folder / "bin/parlowen", "#!/bin/sh\necho \"$0\" >> '" + ran.string() + "'\n");
    fs::permissions(folder / "bin/parlowen", fs::perms::owner_all);
  }
  fs::create_directory_symlink(dir_ / "outside", root_ / "elsewhere");
  const auto me = this_process();
  ASSERT_TRUE(me.has_value());
  const RecordedProcess ended{me->pid, me->since + 1};
  // A well-formed record that a link at the record's place would lead to.
  fs::create_directories(dir_ / "linked");
  ASSERT_OK(write_pending_update(dir_ / "linked", {"2.0.0", "1.0.0", {}, ended}));

  enum class At { File, Fifo, Link };
  struct Case {
    const char* name;
    std::string previous;
    bool attempt_ended;  // otherwise neither attempt nor watcher
    At at = At::File;
  };
  const Case cases[] = {
      {"an absolute path", (dir_ / "outside").string(), true},
      {"climbs with ..", "../outside", true},
      {"a name with a slash", "2.0.0/nested", true},
      {".", ".", true},
      {"..", "..", true},
      {"empty", "", true},
      {"a name that does not exist", "9.9.9", true},
      {"a link to elsewhere", "elsewhere", true},
      {"a FIFO at the record's place", "1.0.0", true, At::Fifo},
      {"a link at the record's place", "1.0.0", true, At::Link},
      // Last: a faulty start leaves a watcher behind that goes back later.
      {"an absolute path, handed over", (dir_ / "outside").string(), false},
  };
  constexpr int kGoesOn = 100;
  const fs::path record = root_ / kPendingUpdateFile;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(record);
    fs::remove(ran);
    ASSERT_OK(point_current_at(root_, "2.0.0"));
    switch (c.at) {
      case At::File:
        ASSERT_OK(write_pending_update(
            root_, {"2.0.0", c.previous, {}, c.attempt_ended ? std::optional(ended) : std::nullopt}));
        break;
      case At::Fifo: ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0); break;
      case At::Link: fs::create_symlink(dir_ / "linked" / kPendingUpdateFile, record); break;
    }

    const auto code = testing::exit_code_in_child(
        [&] {
          const auto settled = settle_pending_update({root_, "bin/parlowen", "2.0.0", {}}, {marker_.string()}, false);
          return settled ? *settled : kGoesOn;
        },
        20s);

    EXPECT_EQ(code, kGoesOn) << "the start did not go on (no code: it hung, or ended by a signal)";
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink(root_ / "current", ec), "2.0.0");
    EXPECT_FALSE(fs::exists(fs::symlink_status(record))) << "the record was left";
    EXPECT_FALSE(watcher_runs(root_)) << "a watcher was started";
    EXPECT_FALSE(fs::exists(ran)) << "ran: " << testing::read_test_file(ran);
    EXPECT_FALSE(fs::exists(marker_.string() + ".previous")) << "the previous version was started";
    EXPECT_TRUE(fs::exists(dir_ / "linked" / kPendingUpdateFile)) << "the link's target was removed";
  }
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
