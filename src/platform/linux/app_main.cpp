// The program's entry on Linux; see app_main.h.
#include "platform/linux/app_main.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "app/autostart.h"
#include "app/main_window.h"
#include "app/restart.h"
#include "app/startup_cell.h"
#include "commands/dictionary_commands.h"
#include "commands/dispatcher.h"
#include "common/child_environment.h"
#include "common/exit_hooks.h"
#include "common/log.h"
#include "platform/linux/after_update.h"
#include "platform/linux/factories.h"
#include "platform/linux/gtk_file_dialogs.h"
#include "platform/linux/gtk_shell.h"
#include "platform/linux/start_again.h"
#include "update/install_layout.h"
#include "update/pending_update.h"

namespace parlowen::platform_linux {

namespace {
// The standing threads; both pools grow while all their threads are busy.
constexpr std::size_t kCommandThreads = 4;
constexpr std::size_t kBlockingThreads = 4;
// The replaced version exits right after starting this one.
constexpr std::chrono::seconds kReplacedExitLimit{30};

// Start at login where the entry's folder cannot be found: every operation
// fails with that reason, which the callers report as any other failure.
class UnavailableAutostart final : public app::AutostartService {
 public:
  explicit UnavailableAutostart(std::string reason) : reason_(std::move(reason)) {}
  std::expected<bool, std::string> is_enabled() override { return std::unexpected(reason_); }
  std::expected<void, std::string> enable() override { return std::unexpected(reason_); }
  std::expected<void, std::string> disable() override { return std::unexpected(reason_); }

 private:
  const std::string reason_;
};
}  // namespace

void run_app(int argc, char** argv, SetupHook setup, std::string version) {
  // Before the web context and any thread: WebKit's probe of the DMA-BUF
  // renderer costs a sixth of a second at every start and loads a software
  // GL for views that draw without the GPU anyway.
  set_own_variable("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  // WebKit's memory monitor reads the system's memory files every one to
  // five seconds all day, and its web process measures its own memory every
  // few seconds, to shed caches when memory runs short. The one
  // local page keeps no caches worth that (document viewer cache model, no
  // page cache); without them a program idle in the tray sleeps.
  set_own_variable("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1");
  std::vector<std::string> args(argv, argv + argc);
  const auto replaced = take_after_update_pid(args);
  auto confirmation = std::make_shared<UpdateConfirmation>(UpdateConfirmation::take(args));
  // A version an update made current that an earlier start never confirmed
  // gives way to the previous one here, before anything else starts.
  const auto layout = update::running_install_layout(version);
  if (layout) {
    const std::vector<std::string> start_args(args.begin() + 1, args.end());
    if (const auto code = update::settle_pending_update(*layout, start_args, confirmation->watched())) {
      std::fflush(nullptr);
      std::_Exit(*code);
    }
  }
  if (replaced && !wait_for_process_exit(*replaced, kReplacedExitLimit)) log_line("更新前のパルロウェンが終わりません");
  GtkShellConfig config;
  config.args = args;
  config.version = std::move(version);
  auto shell = GtkShell::create(std::move(config));

  app::AppHandle app;
  app.records = std::make_shared<app::Records>();
  app.records->put(std::make_shared<app::StartupCell>());
  const auto restart = std::make_shared<app::RestartRequest>();
  app.records->put(restart);
  app.runtime = std::make_shared<Runtime>(kCommandThreads, kBlockingThreads);
  app.deep_links = std::make_shared<app::DeepLinks>(args);
  app.opener = make_spawn_opener();
  if (auto autostart = app::make_xdg_autostart(); autostart)
    app.autostart = std::move(*autostart);
  else
    app.autostart = std::make_shared<UnavailableAutostart>(autostart.error());

  auto picked = std::make_shared<commands::PickedFiles>();
  app.records->put(picked);
  std::shared_ptr<commands::FileDialogs> dialogs = make_gtk_file_dialogs();

  GtkShellHandlers handlers;
  // Up: the single-instance lock is held (the shell takes it before the
  // hook) and the start-up hook has run.
  handlers.setup = [setup = std::move(setup), confirmation, layout](const app::AppHandle& a) {
    auto done = setup(a);
    if (done) {
      if (layout) update::confirm_pending_update(*layout);
      confirmation->confirm();
    }
    return done;
  };
  handlers.window_event = [](const app::AppHandle& a, std::string_view label, app::WindowEvent& event) {
    app::on_main_window_event(a, label, event);
  };
  handlers.second_instance = [](const app::AppHandle& a, const std::vector<std::string>& second_args,
                                const std::string& cwd, std::shared_ptr<app::SecondStartReply> reply) {
    app::on_second_instance(a, second_args, cwd, std::move(reply));
  };
  handlers.command = [dialogs, picked](const app::AppHandle& a, std::string_view name, nlohmann::json command_args,
                                       std::shared_ptr<commands::Responder> responder) {
    if (commands::dispatch_file_dialog(*dialogs, picked, name, command_args, responder)) return true;
    return commands::dispatch_app_command(a, name, std::move(command_args), std::move(responder));
  };

  int code = shell->run(std::move(handlers), app);
  // The work of a planned exit (the clipboard's hand-over to a clipboard
  // manager) runs while every connection is still open. Then worker threads
  // may still run page commands or long jobs: end the process without
  // waiting for them (every file the program keeps is written atomically and
  // every database change is committed before it answers).
  run_exit_hooks();
  if (code == app::kRestartExitCode) {
    code = 0;
    const auto restart_args = restart->args();
    const auto started = restart_args ? start_again_after_exit(*restart_args)
                                      : std::expected<void, std::string>(std::unexpect, "no arguments");
    if (!started) {
      log_fmt("パルロウェンを起動し直せません: {}", started.error());
      code = 1;
    }
  }
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace parlowen::platform_linux
