// Main window behaviour; see main_window.h.
#include "app/main_window.h"

#include <algorithm>

#include "app/restart.h"
#include "common/log.h"

namespace parlowen::app {

// Carries out window changes through the shell and decides what a close, a destroyed window or a
// second start leads to. Nothing is kept here between calls: the tray's state is read from the
// records at each close request. A second start passes its arguments to the deep links first, then
// to the model check, which either takes over the showing of the window through a callback or
// leaves it to this code.
void show_main_window(const AppHandle& app) {
  Shell& shell = *app.shell;
  if (!shell.has_window(kMainWindow)) {
    log_line("メインウィンドウがありません");
    return;
  }
  // The shell calls run while the array below is initialised, and a braced list is evaluated left
  // to right, so the order of its rows is the order of the window operations.
  struct Step {
    std::string_view label;
    ShellResult result;
  };
  // Every step runs; the failures are reported afterwards, in step order.
  const Step steps[] = {
      {"表示", shell.show_window(kMainWindow)},
      {"最小化の解除", shell.unminimize_window(kMainWindow)},
      {"前面への移動", shell.focus_window(kMainWindow)},
  };
  for (const Step& step : steps)
    if (!step.result) log_fmt("メインウィンドウの{}に失敗しました: {}", step.label, step.result.error());
}

void focus_main_window(const AppHandle& app) {
  Shell& shell = *app.shell;
  if (!shell.has_window(kMainWindow)) return;
  (void)shell.unminimize_window(kMainWindow);
  (void)shell.show_window(kMainWindow);
  (void)shell.focus_window(kMainWindow);
}

void on_main_window_event(const AppHandle& app, std::string_view label, WindowEvent& event) {
  if (label != kMainWindow) return;
  switch (event.kind) {
    case WindowEventKind::CloseRequested: {
      // A missing record and a stored false count the same: the event stays uncancelled and the
      // close goes ahead.
      const auto tray = app.records->get<TrayAvailable>();
      if (!tray || !tray->value.load()) return;
      // Set before the hide is tried, so a failed hide leaves the window open instead of letting
      // it close.
      event.cancel = true;
      if (const ShellResult hidden = app.shell->hide_window(kMainWindow); !hidden)
        log_fmt("メインウィンドウを隠せません: {}", hidden.error());
      return;
    }
    case WindowEventKind::Destroyed:
      app.shell->exit(0);
      return;
    case WindowEventKind::Other:
      return;
  }
}

void on_second_instance(const AppHandle& app, const std::vector<std::string>& args, const std::string& /*cwd*/,
                        std::shared_ptr<SecondStartReply> reply) {
  if (app.deep_links) app.deep_links->hand_over(args);
  // Worked out now and captured by value, because the callback may run on another thread after
  // `args` is gone.
  const bool show = !is_autostart(args);
  // Models added since a start without them: the program starts again with them.
  if (maybe_restart_for_models(app, args, std::move(reply), [app, show] {
        if (show) show_main_window(app);
      }))
    return;
  if (show) show_main_window(app);
}

bool is_autostart(const std::vector<std::string>& args) {
  return std::ranges::find(args, std::string_view("--autostart")) != args.end();
}

}  // namespace parlowen::app
