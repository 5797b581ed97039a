// The GTK shell in a real session: the page served from memory calls a
// command and shows its answer, events reach the main page and the pill, a
// page call with an unknown name or a bad argument is rejected, calls made
// before the start-up hook has returned wait for it, and a second start
// hands its arguments over to the running program.
#include "platform/linux/gtk_shell.h"

#include <glib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "app/main_window.h"
#include "commands/dispatcher.h"
#include "desktop/test_display.h"
#include "platform/linux/factories.h"
#include "support/test_dir.h"

extern char** environ;

// GTK, fontconfig and WebKit keep caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgtk-3\nleak:libgdk-3\nleak:libwebkit2gtk\nleak:libjavascriptcoregtk\nleak:libglib-2.0\n"
         "leak:libgobject-2.0\nleak:libgio-2.0\nleak:libfontconfig\nleak:libpango\nleak:libcairo\n"
         "leak:libharfbuzz\nleak:libatk\nleak:libdbus\nleak:libepoxy\nleak:libEGL\nleak:libGL\n";
}

namespace parlowen::platform_linux {
namespace {

using ::testing::Contains;
using nlohmann::json;

constexpr const char* kAppId = "org.parlowen.ShellDesktopTest";

// The web processes this process has started and that still run.
int web_processes() {
  int count = 0;
  const std::string self = std::to_string(::getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == self && state != "Z" && line.substr(open + 1, close - open - 1) == "WebKitWebProces") ++count;
  }
  return count;
}
constexpr const char* kChildVariable = "PARLOWEN_SHELL_SECOND_START";

// Steps run one after another on the main loop; each polls until it may go
// on. The whole script has a time limit, after which the shell exits with 2.
class Script {
 public:
  using Step = std::function<bool()>;  // true: done, go to the next step

  Script(std::shared_ptr<GtkShell> shell, std::deque<std::pair<std::string, Step>> steps)
      : shell_(std::move(shell)), steps_(std::move(steps)) {}

  void start() {
    g_timeout_add(20, &Script::tick, this);
    deadline_ = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
  }
  [[nodiscard]] std::string stuck_at() const { return steps_.empty() ? "" : steps_.front().first; }

 private:
  static gboolean tick(gpointer data) {
    auto* self = static_cast<Script*>(data);
    while (!self->steps_.empty() && self->steps_.front().second()) self->steps_.pop_front();
    if (self->steps_.empty()) {
      self->shell_->exit(0);
      return G_SOURCE_REMOVE;
    }
    if (g_get_monotonic_time() > self->deadline_) {
      self->shell_->exit(2);
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }

  std::shared_ptr<GtkShell> shell_;
  std::deque<std::pair<std::string, Step>> steps_;
  gint64 deadline_ = 0;
};

// Reads a page expression again and again until it equals `want`.
class PageProbe {
 public:
  PageProbe(std::shared_ptr<GtkShell> shell, std::string label) : shell_(std::move(shell)), label_(std::move(label)) {}

  // True once `expression` evaluated to `want`; starts another evaluation
  // when none is running.
  bool reads(const std::string& expression, const json& want) {
    if (done_.contains(expression)) return true;
    if (!busy_) {
      busy_ = true;
      shell_->evaluate_script(label_, expression, [this, expression, want](std::expected<json, std::string> r) {
        busy_ = false;
        last_ = r ? r->dump() : "error: " + r.error();
        if (r && *r == want) done_.insert(expression);
      });
    }
    return false;
  }
  // Runs a statement once (its value is not read).
  bool runs(const std::string& statement) {
    shell_->evaluate_script(label_, statement, [](std::expected<json, std::string>) {});
    return true;
  }
  [[nodiscard]] const std::string& last() const { return last_; }

 private:
  std::shared_ptr<GtkShell> shell_;
  std::string label_;
  bool busy_ = false;
  std::set<std::string> done_;
  std::string last_;
};

class GtkShellDesktop : public testing::DesktopTest {};

TEST_F(GtkShellDesktop, PageCallsCommandsAndReceivesEvents) {
  parlowen::testing::TempDir dir;
  auto shell = GtkShell::create({kAppId, dir / "instance.lock", dir.path(), {"parlowen"}});
  auto runtime = std::make_shared<Runtime>(2, 2);
  auto records = std::make_shared<app::Records>();
  app::AppHandle base{nullptr, records, runtime, std::make_shared<app::DeepLinks>(std::vector<std::string>{"parlowen"}),
                      make_spawn_opener(), nullptr, nullptr};

  testing::TestDisplay user;
  auto made_windows = make_x11_window_system();
  ASSERT_TRUE(made_windows.has_value());
  WindowSystem& windows = **made_windows;
  std::uint64_t target = 0;

  PageProbe main_page(shell, "main");
  PageProbe pill_page(shell, "pill");
  std::vector<std::vector<std::string>> second_starts;
  pid_t child = 0;

  Script script(shell, {
      // Sent before the page has loaded: kept until the page listens.
      {"early event", [&] { return shell->emit_to("main", "deep-link", "settings").has_value(); }},
      {"version shown", [&] {
         return main_page.reads("document.getElementById('version').textContent", PARLOWEN_VERSION);
       }},
      {"early event shown", [&] {
         return main_page.reads("document.getElementById('tab-settings').hidden", false);
       }},
      {"listener", [&] {
         return main_page.runs("window.__parlowen.listen('home-updated', () => { window.__homeUpdated = true; });");
       }},
      {"emit", [&] { return shell->emit_to("main", "home-updated", nullptr).has_value(); }},
      {"event shown", [&] { return main_page.reads("window.__homeUpdated === true", true); }},
      {"rejected calls", [&] {
         return main_page.runs(
             "window.__parlowen.invoke('no_such_command').catch((e) => { window.__unknown = e; });"
             "window.__parlowen.invoke('stop_recording', {recordingId: -1}).catch((e) => { window.__bad = e; });"
             "window.__parlowen.invoke('stop_recording', {recordingId: 1}).catch((e) => { window.__missing = e; });");
       }},
      {"unknown command", [&] { return main_page.reads("window.__unknown", "command not found: no_such_command"); }},
      {"bad argument", [&] {
         return main_page.reads("window.__bad",
                                "argument `recordingId` of command stop_recording must be an unsigned 64-bit integer");
       }},
      {"missing record", [&] {
         return main_page.reads("window.__missing",
                                "command stop_recording needs `controller`, which the program has not set up");
       }},
      {"pill", [&] { return shell->create_pill_window().has_value(); }},
      {"pill state", [&] {
         return shell->emit_to("pill", "pill-state", json{{"kind", "recording"}, {"recordingId", 1}}).has_value();
       }},
      {"pill shows it", [&] {
         return pill_page.reads("document.getElementById('pill-recording').hidden", false);
       }},
      {"pill is the pill view", [&] { return pill_page.reads("document.getElementById('main-view').hidden", true); }},
      // Both pages run in one web process.
      {"one web process", [&] {
         EXPECT_EQ(web_processes(), 1);
         return true;
       }},
      // The pill shows without taking the focus from the window the user types in.
      {"target in front", [&] {
         if (target == 0) {
           target = user.open_window("target");
           windows.activate_window(target);
         }
         return windows.foreground_window() == target;
       }},
      {"pill shown", [&] { return shell->show_window_inactive("pill").has_value(); }},
      {"pill visible", [&] { return pill_page.reads("document.visibilityState", "visible"); }},
      {"focus kept", [&] {
         EXPECT_EQ(windows.foreground_window(), target);
         return true;
       }},
      {"second start", [&] {
         const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
         std::vector<std::string> argv = {self, "--gtest_filter=GtkShellSecondStart.HandsOver"};
         std::vector<char*> args;
         for (auto& a : argv) args.push_back(a.data());
         args.push_back(nullptr);
         std::vector<std::string> env_storage;
         std::vector<char*> env;
         for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
         env_storage.push_back(std::string(kChildVariable) + "=1");
         env.push_back(env_storage.back().data());
         env.push_back(nullptr);
         EXPECT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, args.data(), env.data()), 0);
         return true;
       }},
      {"handed over", [&] { return !second_starts.empty(); }},
  });

  GtkShellHandlers handlers;
  handlers.setup = [&](const app::AppHandle& app) -> std::expected<void, std::string> {
    EXPECT_TRUE(app.shell->has_window("main"));
    EXPECT_FALSE(app.shell->has_window("main "));
    EXPECT_FALSE(app.shell->has_window("pill"));
    app::show_main_window(app);
    script.start();
    return {};
  };
  handlers.window_event = [](const app::AppHandle& app, std::string_view label, app::WindowEvent& event) {
    app::on_main_window_event(app, label, event);
  };
  handlers.second_instance = [&](const app::AppHandle& app, const std::vector<std::string>& args,
                                 const std::string& cwd, std::shared_ptr<app::SecondStartReply> reply) {
    second_starts.push_back(args);
    app::on_second_instance(app, args, cwd, std::move(reply));
  };
  handlers.command = [](const app::AppHandle& app, std::string_view name, json args,
                        std::shared_ptr<commands::Responder> responder) {
    return commands::dispatch_app_command(app, name, std::move(args), std::move(responder));
  };

  const int code = shell->run(std::move(handlers), base);
  EXPECT_EQ(code, 0) << "stuck at: " << script.stuck_at() << " (main page read " << main_page.last()
                     << ", pill page read " << pill_page.last() << ")";
  ASSERT_EQ(second_starts.size(), 1u);
  EXPECT_THAT(second_starts[0], Contains("parlowen://settings"));
  if (target != 0) user.close_window(target);
  if (child > 0) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "second start status " << status;
  }
}

// The start-up hook runs while the web process starts; a page that calls
// before the hook has returned (here the hook runs the loop itself until the
// page has loaded and called) is answered only after it, never by commands
// that find the program half set up.
TEST_F(GtkShellDesktop, PageCallsWaitForTheStartUpHook) {
  parlowen::testing::TempDir dir;
  auto shell = GtkShell::create({"org.parlowen.ShellWaitTest", dir / "wait.lock", dir.path(), {"parlowen"}});
  app::AppHandle base{nullptr, std::make_shared<app::Records>(), std::make_shared<Runtime>(2, 2), nullptr, nullptr,
                      nullptr, nullptr};
  PageProbe main_page(shell, "main");
  const std::string version_shown = "document.getElementById('version').textContent";
  PageProbe hook_page(shell, "main");  // read while the hook runs
  bool in_hook = false;
  int calls = 0;
  int calls_in_hook = 0;
  Script script(shell, {{"version shown", [&] { return main_page.reads(version_shown, PARLOWEN_VERSION); }}});

  GtkShellHandlers handlers;
  handlers.setup = [&](const app::AppHandle& app) -> std::expected<void, std::string> {
    in_hook = true;
    const guint wake = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    const gint64 deadline = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
    // Loaded, its first calls sent, and still without their answers.
    const auto waiting = [&] {
      return hook_page.reads("document.readyState === 'complete' && window.__parlowen !== undefined", true) &&
             hook_page.reads(version_shown + " === '…'", true);
    };
    while (!waiting() && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
    const gint64 settle = g_get_monotonic_time() + G_USEC_PER_SEC / 2;
    while (g_get_monotonic_time() < settle) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(wake);
    EXPECT_TRUE(waiting()) << "the page did not load during the hook: " << hook_page.last();
    in_hook = false;
    app::show_main_window(app);
    script.start();
    return {};
  };
  handlers.command = [&](const app::AppHandle& app, std::string_view name, json args,
                         std::shared_ptr<commands::Responder> responder) {
    ++calls;
    if (in_hook) ++calls_in_hook;
    return commands::dispatch_app_command(app, name, std::move(args), std::move(responder));
  };

  EXPECT_EQ(shell->run(std::move(handlers), base), 0) << "stuck at: " << script.stuck_at() << " (read "
                                                      << main_page.last() << ")";
  EXPECT_GT(calls, 0);
  EXPECT_EQ(calls_in_hook, 0);
}

// Events sent to a page that has not loaded wait for it, at most 256: the
// oldest go first, with one log line. Here 300 are sent before the page
// loads; the page's bridge keeps the first 64 of those it receives for a
// listener that comes later.
TEST_F(GtkShellDesktop, APageThatHasNotLoadedKeepsTheNewest256Events) {
  parlowen::testing::TempDir dir;
  auto shell = GtkShell::create({"org.parlowen.ShellEarlyTest", dir / "early.lock", dir.path(), {"parlowen"}});
  app::AppHandle base{nullptr, std::make_shared<app::Records>(), std::make_shared<Runtime>(2, 2), nullptr, nullptr,
                      nullptr, nullptr};
  parlowen::testing::LogCapture log;
  PageProbe main_page(shell, "main");
  Script script(shell, {
      {"loaded", [&] {
         return main_page.reads("document.readyState === 'complete' && window.__parlowen !== undefined", true);
       }},
      {"listener", [&] {
         return main_page.runs("window.__counts = []; window.__parlowen.listen('count', (n) => window.__counts.push(n));");
       }},
      {"kept", [&] {
         return main_page.reads("JSON.stringify([window.__counts.length, window.__counts[0], window.__counts[63]])",
                                "[64,44,107]");
       }},
  });
  GtkShellHandlers handlers;
  handlers.setup = [&](const app::AppHandle& app) -> std::expected<void, std::string> {
    for (int n = 0; n < 300; ++n) EXPECT_TRUE(app.shell->emit_to("main", "count", n).has_value());
    app::show_main_window(app);
    script.start();
    return {};
  };
  handlers.command = [](const app::AppHandle& app, std::string_view name, json args,
                        std::shared_ptr<commands::Responder> responder) {
    return commands::dispatch_app_command(app, name, std::move(args), std::move(responder));
  };
  EXPECT_EQ(shell->run(std::move(handlers), base), 0) << "stuck at: " << script.stuck_at() << " (read "
                                                      << main_page.last() << ")";
  const auto lines = log.lines();
  EXPECT_EQ(std::ranges::count(lines, std::string("main のページが読み込まれないため、古いイベントを捨てます")), 1);
}

TEST_F(GtkShellDesktop, AFailingStartUpHookEndsTheStart) {
  parlowen::testing::TempDir dir;
  auto shell = GtkShell::create({"org.parlowen.ShellFailTest", dir / "instance.lock", dir.path(), {"parlowen"}});
  GtkShellHandlers handlers;
  handlers.setup = [](const app::AppHandle&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("リソースフォルダーがありません"));
  };
  parlowen::testing::LogCapture log;
  EXPECT_EQ(shell->run(std::move(handlers), {}), 1);
  EXPECT_TRUE(log.contains("パルロウェンの起動に失敗しました: リソースフォルダーがありません"));

  // A fault thrown by the hook ends the start the same way.
  auto throwing = GtkShell::create({"org.parlowen.ShellThrowTest", dir / "throw.lock", dir.path(), {"parlowen"}});
  GtkShellHandlers thrown;
  thrown.setup = [](const app::AppHandle&) -> std::expected<void, std::string> {
    throw std::runtime_error("データフォルダーが壊れています");
  };
  EXPECT_EQ(throwing->run(std::move(thrown), {}), 1);
  EXPECT_TRUE(log.contains("パルロウェンの起動に失敗しました: データフォルダーが壊れています"));
}

// Started by the first test as a second start of the program; skipped otherwise.
TEST(GtkShellSecondStart, HandsOver) {
  if (std::getenv(kChildVariable) == nullptr) GTEST_SKIP() << "runs as a second start only";
  parlowen::testing::TempDir dir;
  auto shell = GtkShell::create({kAppId, dir / "unused.lock", dir.path(), {"parlowen", "parlowen://settings"}});
  GtkShellHandlers handlers;
  bool set_up = false;
  handlers.setup = [&](const app::AppHandle&) -> std::expected<void, std::string> {
    set_up = true;
    return {};
  };
  EXPECT_EQ(shell->run(std::move(handlers), {}), 0);
  EXPECT_FALSE(set_up) << "a second start must not start the program again";
}

}  // namespace
}  // namespace parlowen::platform_linux
