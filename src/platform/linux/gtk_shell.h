#pragma once
// The application shell on GTK 3 and WebKitGTK 4.1: a GtkApplication that is
// unique on the session bus (guarded by a lock file in $XDG_RUNTIME_DIR for
// sessions without a bus, with a socket beside it that hands a second start
// over, instance_socket.h), the "main" window and the pill window showing the
// page built into the program through the "parlowen-app" URI scheme, page
// calls through a WebKit script message handler with reply, and events to the
// pages through window.__parlowen_emit.
//
// Threads: create and run on the main thread. Once running, the Shell
// operations may be called from any thread; GTK and WebKit are touched only on
// the main thread (calls from other threads are queued with
// g_main_context_invoke). The handlers run on the main thread.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_handle.h"
#include "app/second_start_reply.h"
#include "app/shell.h"
#include "commands/reply.h"

namespace parlowen::platform_linux {

// The scheme the page is served under: parlowen-app://localhost/index.html.
inline constexpr std::string_view kPageScheme = "parlowen-app";

struct GtkShellConfig {
  // The name the program owns on the session bus; a second start hands over to it.
  std::string application_id = "org.parlowen.Parlowen";
  // The single-instance lock file; empty means $XDG_RUNTIME_DIR/parlowen.lock.
  std::filesystem::path lock_file;
  // The resource folder; empty means "resources" beside the executable, or
  // beside its folder when that is "bin" (the installed layout).
  std::filesystem::path resource_dir;
  // The process's arguments, the program path first.
  std::vector<std::string> args;
  // The program's package version.
  std::string version = PARLOWEN_VERSION;
};

// The program's hooks, each called on the main thread.
struct GtkShellHandlers {
  // The start-up hook, once, after the hidden "main" window exists and before
  // the event loop runs. An error ends the start.
  std::function<std::expected<void, std::string>(const app::AppHandle&)> setup;
  // Every window event of every window.
  std::function<void(const app::AppHandle&, std::string_view label, app::WindowEvent&)> window_event;
  // A second start of the program: its arguments, working folder and the
  // reply it waits for (null when it waits for none).
  std::function<void(const app::AppHandle&, const std::vector<std::string>& args, const std::string& cwd,
                     std::shared_ptr<app::SecondStartReply> reply)>
      second_instance;
  // A page call; false when no command has that name (the shell answers it).
  std::function<bool(const app::AppHandle&, std::string_view name, nlohmann::json args,
                     std::shared_ptr<commands::Responder>)>
      command;
};

class GtkShell : public app::Shell {
 public:
  // Builds the shell; nothing is shown and no GTK call is made yet.
  [[nodiscard]] static std::shared_ptr<GtkShell> create(GtkShellConfig config);

  // Runs the program's life: hands a second start over to the running
  // program and returns at once, or, in the first instance, creates "main",
  // runs `setup`, then the event loop until exit(). SIGTERM, SIGHUP (the end
  // of the session) and SIGINT end the first instance as exit(0) does, so a
  // signalled program also returns from here and makes its planned exit.
  // `app` is the application
  // handle without its shell (run fills it in). Returns the exit code: the
  // code given to exit(), 0 for a handed-over start, 1 when the start failed
  // (logged as "パルロウェンの起動に失敗しました: {}", also for an exception
  // thrown by `setup`) or a second start could not be handed over.
  virtual int run(GtkShellHandlers handlers, app::AppHandle app) = 0;

  // Evaluates `script` in the page of window `label` and calls `done` on the
  // main thread with the result as JSON, or the error text.
  virtual void evaluate_script(std::string_view label, std::string script,
                               std::function<void(std::expected<nlohmann::json, std::string>)> done) = 0;
};

}  // namespace parlowen::platform_linux
