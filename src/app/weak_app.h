#pragma once
// An application handle that holds the shared records weakly, for callbacks
// that the records themselves keep (the tray's handlers, the settings
// listener, the controller's tray seam): held strongly they would keep the
// records, and so themselves, alive for ever.
//
// Threads: any thread.

#include <memory>

#include "app/app_handle.h"

namespace parlowen::app {

class WeakApp {
 public:
  explicit WeakApp(const AppHandle& app) : app_(app), records_(app.records) { app_.records.reset(); }

  // The handle with its records, or with null records once they are gone.
  [[nodiscard]] AppHandle lock() const {
    AppHandle app = app_;
    app.records = records_.lock();
    return app;
  }

 private:
  AppHandle app_;  // records left null
  std::weak_ptr<Records> records_;
};

}  // namespace parlowen::app
