#pragma once
// What the controller needs of the desktop shell besides the common seams
// (common/window_system.h, common/event_sink.h): the tray. The shell
// implements it and tests use tests/fakes/fake_tray_refresher.h.
//
// Threads: every operation may be called from any thread and returns without
// waiting for the shell's main loop.

#include "common/window_system.h"

namespace parlowen::controller {

// A native top-level window (an X window id); 0 means none.
using WindowHandle = parlowen::WindowHandle;

class TrayRefresher {
 public:
  virtual ~TrayRefresher() = default;
  // Rebuilds the tray's tooltip and menu from the current state; failures
  // are handled inside. The caller must hold neither the controller's state
  // lock nor the hotkey state's or the settings store's locks.
  virtual void refresh_tray(bool flag) = 0;
};

}  // namespace parlowen::controller
