#pragma once
// The application handle: what start-up, handlers, commands and threads are
// given to reach the shell, the shared records, the task runtime and the
// shell's services (deep links, opener, start at login, tray). A cheap copy; every copy reaches the same objects.
//
// Threads: any thread (each member is thread-safe).

#include <atomic>
#include <memory>

#include "app/autostart.h"
#include "app/deep_links.h"
#include "app/opener.h"
#include "app/records.h"
#include "app/shell.h"
#include "app/tray.h"
#include "common/runtime.h"

namespace parlowen::app {

struct AppHandle {
  std::shared_ptr<Shell> shell;
  std::shared_ptr<Records> records;
  std::shared_ptr<Runtime> runtime;
  std::shared_ptr<DeepLinks> deep_links;
  std::shared_ptr<Opener> opener;
  std::shared_ptr<AutostartService> autostart;
  std::shared_ptr<TrayIcon> tray;  // null when the desktop offers none
};

// Whether the tray icon is there: while it is, closing the main window hides
// it instead of ending the program. Follows the tray host coming and going.
struct TrayAvailable {
  std::atomic<bool> value{false};
};

}  // namespace parlowen::app
