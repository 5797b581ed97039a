// The AT-SPI field reader and the edit watch against a real GTK application
// in the desktop session: the user corrects a word in a pasted entry with
// keystrokes and the watch reports it; password entries are never read.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/clock.h"
#include "desktop/test_display.h"
#include "edit_watch/edit_watch.h"
#include "platform/linux/factories.h"

// Each test starts a GTK child process, waits for its window to come to the front, and points a
// real AT-SPI reader at it. In the first test the watch runs on a second thread: a wrapper around
// the reader raises a flag once the pasted text has been read, and only then does the test thread
// type. The host object carries events from the watch back to the test and the cancel request the
// other way. The two password tests use the reader directly on the test thread.
extern char** environ;

namespace parlowen::platform_linux {
namespace {

using namespace std::chrono_literals;
using field_reader::AttachStatus;
using field_reader::FieldReader;
using parlowen::testing::eventually;
using parlowen::testing::TestDisplay;

// The GTK application under test (tests/field_reader/gtk_fields_app.cpp), a
// child of this test: started here and ended by its pid.
class FieldsApp {
 public:
  // The child's standard output is a pipe, and the constructor blocks until the window id arrives
  // on it. Failures are recorded without throwing, leaving window_ at kNoWindow; if no child was
  // started, pid_ is -1 and stop() does nothing.
  FieldsApp(const char* mode, const std::string& text) {
    int out[2];
    if (::pipe(out) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // The argument array needs writable char pointers, so the strings are held in local copies
    // that live past the spawn call.
    std::string app = PARLOWEN_GTK_FIELDS_APP;
    std::string mode_arg = mode;
    std::string text_arg = text;
    char* argv[] = {app.data(), mode_arg.data(), text_arg.data(), nullptr};
    // posix_spawn reports failure by its return value and may leave anything in pid_, so it is
    // reset before stop() could signal a wrong process.
    if (::posix_spawn(&pid_, app.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The parent's write end is closed by now, so a child that exits early gives end of file here
    // instead of using up the whole wait.
    if (pid_ > 0) window_ = read_window_id(out[0]);
    ::close(out[0]);
    if (window_ == kNoWindow) ADD_FAILURE() << "the GTK application did not show its window";
  }
  ~FieldsApp() { stop(); }
  FieldsApp(const FieldsApp&) = delete;
  FieldsApp& operator=(const FieldsApp&) = delete;

  [[nodiscard]] WindowHandle window() const { return window_; }

  // May be called more than once: a test can end the application early and the destructor then
  // finds nothing left to do. SIGTERM gets 3 s to work before SIGKILL.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs and its pid once it has been
    // reaped.
    if (!eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, 3s)) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    // A reaped pid can be reused by the system, so it must not be signalled again.
    pid_ = -1;
  }

 private:
  // Collects output until a newline, since the id may arrive in pieces. For "4194307\n" the result
  // is 4194307; end of file or 10 s without a full line gives kNoWindow.
  static WindowHandle read_window_id(int fd) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      // The short poll brings the loop back to its deadline check even when the child prints
      // nothing.
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[64];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    return line.find('\n') == std::string::npos ? kNoWindow : std::stoull(line);
  }

  pid_t pid_ = -1;
  WindowHandle window_ = kNoWindow;
};

// A host for a watch on its own thread: records what the watch reports and
// lets the test cancel it.
class RecordingHost final : public edit_watch::EditWatchHost {
 public:
  bool watch_cancelled() override { return cancelled_; }
  bool prompts_allowed() override { return true; }
  void pair_found(edit_watch::CorrectionPair pair) override { record("found " + pair.before + "→" + pair.after); }
  void pair_missed(edit_watch::CorrectionPair pair) override { record("missed " + pair.before + "→" + pair.after); }
  void watch_finished(edit_watch::WatchEndReason reason) override {
    record("finished " + std::string(edit_watch::reason_name(reason)));
  }
  void cancel() { cancelled_ = true; }
  // Returns a copy made under the lock, so the test can inspect it while the watch thread adds
  // more.
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  void record(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  std::vector<std::string> events_;  // guarded by mutex_
};

// Passes every call on, and notes when the field has been read showing the
// pasted text: from then on the watch has found the range.
class NotingReader final : public FieldReader {
 public:
  // The inner reader and the flag are held by reference and must outlive this object.
  NotingReader(FieldReader& inner, std::string pasted, std::atomic<bool>& seen)
      : inner_(inner), pasted_(std::move(pasted)), seen_(seen) {}
  field_reader::AttachResult attach_field(WindowHandle w, std::string_view t) override {
    return inner_.attach_field(w, t);
  }
  std::optional<std::string> read_field_text(field_reader::Generation g) override {
    std::optional<std::string> text = inner_.read_field_text(g);
    // The flag is only ever raised, so a later read showing edited text does not take it back.
    if (text && text->find(pasted_) != std::string::npos) seen_ = true;
    return text;
  }
  bool field_alive(field_reader::Generation g) override { return inner_.field_alive(g); }
  bool field_is_password(field_reader::Generation g) override { return inner_.field_is_password(g); }
  std::string comparable_text(field_reader::Generation g, std::string_view t) override {
    return inner_.comparable_text(g, t);
  }

 private:
  FieldReader& inner_;
  std::string pasted_;
  std::atomic<bool>& seen_;
};

class AtspiFieldReaderTest : public parlowen::testing::DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    // A skip inside the base SetUp returns from that function alone, so it has to be checked here
    // before the display is used.
    if (IsSkipped()) return;
    auto windows = make_x11_window_system();
    ASSERT_TRUE(windows.has_value());
    windows_ = std::move(*windows);
  }

  // Waits until `app`'s window is in front, as it is right after a paste.
  void wait_until_in_front(const FieldsApp& app) {
    ASSERT_TRUE(eventually([&] { return windows_->foreground_window() == app.window(); }, 5s));
  }

  // Attaches, allowing the application a moment to appear on the bus.
  static field_reader::AttachResult attach_when_registered(FieldReader& reader, WindowHandle w,
                                                           std::string_view text) {
    // Only NotFound is retried; a password or attached result ends the wait at once. After 10 s
    // the last NotFound is returned and the caller's check fails on it.
    field_reader::AttachResult result;
    eventually(
        [&] {
          result = reader.attach_field(w, text);
          return result.status != AttachStatus::NotFound;
        },
        10s);
    return result;
  }

  std::unique_ptr<WindowSystem> windows_;
};

TEST_F(AtspiFieldReaderTest, WatchReportsAWordTheUserCorrects) {
  const std::string pasted = "meet Jon at noon";
  FieldsApp app("entry", pasted);
  wait_until_in_front(app);

  RecordingHost host;
  std::atomic<bool> located{false};
  std::atomic<bool> no_reader{false};
  std::thread watch([&] {
    auto reader = make_atspi_field_reader();  // made and used on the watch's thread
    if (!reader) {
      // Releases the test thread from its wait straight away, rather than after the full 15 s.
      no_reader = true;
      host.watch_finished(edit_watch::WatchEndReason::Unreadable);
      return;
    }
    NotingReader noting(**reader, pasted, located);
    edit_watch::WatchState state =
        edit_watch::make_watch_state(pasted, app.window(), [](const edit_watch::CorrectionPair&) { return true; });
    auto clock = edit_watch::make_watch_clock(system_clock());
    edit_watch::watch_pasted_field(state, noting, *clock, host);
  });
  // A failed ASSERT returns from the test, and destroying a thread that is still joinable would
  // terminate the program. Being declared last, this runs first, while the host, flags and
  // application still exist. The cancel comes before the join so that the watch has a reason to
  // end.
  struct JoinOnExit {
    RecordingHost& host;
    std::thread& thread;
    ~JoinOnExit() {
      host.cancel();
      thread.join();
    }
  } join_on_exit{host, watch};

  // Typing earlier could change the text before the watch has seen it as pasted, leaving it
  // nothing to compare with.
  ASSERT_TRUE(eventually([&] { return located.load() || no_reader.load(); }, 15s));
  ASSERT_FALSE(no_reader.load()) << "no accessibility bus";

  // The user puts the caret after "meet ", deletes "Jo" and types "Ia".
  TestDisplay user;
  const auto tap = [&](std::string_view key) {
    user.press(key);
    user.release(key);
  };
  tap("Home");
  // Five steps pass "meet ", two deletes leave "meet n at noon", and the typed letters make "meet
  // Ian at noon".
  for (int i = 0; i < 5; ++i) tap("Right");
  tap("Delete");
  tap("Delete");
  user.press("Shift_L");
  tap("i");
  user.release("Shift_L");
  tap("a");

  EXPECT_TRUE(eventually([&] { return !host.events().empty(); }, 10s));
  // Cancelled only after the first event, so the correction is reported before the watch ends.
  host.cancel();
  EXPECT_TRUE(eventually([&] { return host.events().size() >= 2; }, 3s));
  // The pair holds whole words, although only two letters were changed.
  EXPECT_THAT(host.events(), ::testing::ElementsAre("found Jon→Ian", "finished Cancelled"));
}

TEST_F(AtspiFieldReaderTest, FocusedPasswordFieldIsNeverRead) {
  const std::string secret = "secret words here";
  FieldsApp app("password", secret);
  wait_until_in_front(app);
  auto reader = make_atspi_field_reader();
  ASSERT_TRUE(reader.has_value());

  // This also makes sure the application is on the bus before the watch below looks for it.
  EXPECT_EQ(attach_when_registered(**reader, app.window(), secret).status, AttachStatus::Password);

  RecordingHost host;
  edit_watch::WatchState state =
      edit_watch::make_watch_state(secret, app.window(), [](const edit_watch::CorrectionPair&) { return true; });
  auto clock = edit_watch::make_watch_clock(system_clock());
  // The watch can run on the test thread because the password field ends it without a cancel.
  EXPECT_EQ(edit_watch::watch_pasted_field(state, **reader, *clock, host), edit_watch::WatchEndReason::Password);
  EXPECT_THAT(host.events(), ::testing::ElementsAre("finished Password"));
}

TEST_F(AtspiFieldReaderTest, SkipsPasswordFieldsAndHonoursGenerations) {
  const std::string secret = "secret words here";
  FieldsApp app("password-behind", secret);
  wait_until_in_front(app);
  auto made = make_atspi_field_reader();
  ASSERT_TRUE(made.has_value());
  FieldReader& reader = **made;

  const field_reader::AttachResult first = attach_when_registered(reader, app.window(), "visible words");
  ASSERT_EQ(first.status, AttachStatus::Attached);
  // The password entry holds the text, but a search never looks into it.
  EXPECT_EQ(reader.attach_field(app.window(), secret).status, AttachStatus::NotFound);

  // Attaching again to the same field still gives a newer generation, which makes the first one
  // stale.
  const field_reader::AttachResult second = reader.attach_field(app.window(), "visible words");
  ASSERT_EQ(second.status, AttachStatus::Attached);
  EXPECT_GT(second.generation, first.generation);
  EXPECT_EQ(reader.read_field_text(second.generation), "visible words");
  EXPECT_FALSE(reader.field_is_password(second.generation));
  EXPECT_EQ(reader.read_field_text(first.generation), std::nullopt);  // stale
  // For a stale generation the text comes back unchanged, trailing spaces included.
  EXPECT_EQ(reader.comparable_text(first.generation, "a  "), "a  ");
  EXPECT_TRUE(reader.field_alive(second.generation));

  app.stop();
  // The process is already gone when stop() returns, but the reader is given time to notice.
  EXPECT_TRUE(eventually([&] { return !reader.field_alive(second.generation); }, 5s));
}

}  // namespace
}  // namespace parlowen::platform_linux
