#pragma once
// The main window's behaviour: bringing it forward, keeping the program in
// the tray when the user closes it, ending the program when it is destroyed,
// and turning a second start of the program into a hand-over.
//
// Threads: these run on the shell's event loop (start-up, window events, the
// single-instance callback, the tray), but are safe from any thread.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.h"
#include "app/second_start_reply.h"

namespace parlowen::app {

// Shows the main window, restores it from the minimised state and gives it
// the focus, in this order; each failed step is logged as
// "メインウィンドウの{}に失敗しました: {}" and the others still run. Without a
// main window logs "メインウィンドウがありません".
void show_main_window(const AppHandle& app);

// Restores, shows and focuses the main window, ignoring every failure and a
// missing window. For deep links.
void focus_main_window(const AppHandle& app);

// The window-event handler for every window. For "main" only: a close request
// is cancelled and the window hidden while the tray is available (a failed
// hide is logged as "メインウィンドウを隠せません: {}"); its destruction ends
// the program with exit code 0.
void on_main_window_event(const AppHandle& app, std::string_view label, WindowEvent& event);

// The single-instance callback: `args` are the second start's full argument
// list (the program path first); `reply` reaches the second start (null when
// it cannot be reached). Hands the arguments to the deep-link service, then
// shows the main window unless one argument is exactly "--autostart". After a
// start without good speech models the models are checked again first, and
// the program restarts when they now pass, or tells the page and the second
// start why not (restart.h).
void on_second_instance(const AppHandle& app, const std::vector<std::string>& args, const std::string& cwd,
                        std::shared_ptr<SecondStartReply> reply = nullptr);

// Whether an argument list marks a start at login: one element equals
// "--autostart" exactly (byte for byte, case-sensitive).
[[nodiscard]] bool is_autostart(const std::vector<std::string>& args);

}  // namespace parlowen::app
