#pragma once
// What the update routines reach through the application: the shared home
// record, the page's events, the tray, the updater service, time, the
// blocking pool, and lookups of the records that may be missing (the
// dictation controller, the language-model runtime). The start-up wiring
// fills it once; the check loop, the install command and the tray's update
// task each take a copy.
//
// Threads: a copy may be used from any thread; every member is thread-safe.

#include <functional>
#include <memory>

#include "common/clock.h"
#include "common/event_sink.h"
#include "controller/controller.h"
#include "controller/desktop.h"
#include "home/home_state.h"
#include "update/updater.h"

namespace parlowen::update {

// What the updater needs of the language-model runtime.
class LlmRuntimeControl {
 public:
  virtual ~LlmRuntimeControl() = default;
  // Stops the local language-model server and waits until its supervisor has
  // ended, so no server runs when the installer starts. Blocking.
  virtual void stop_server() = 0;
  // Brings the server in line with the current settings again (starts it when
  // the clean-up is enabled and the model is present). Blocking.
  virtual void reconcile() = 0;
};

struct UpdateApp {
  std::shared_ptr<home::HomeState> home;            // null: none registered
  std::shared_ptr<EventSink> events;                // never null
  std::shared_ptr<controller::TrayRefresher> tray;  // never null (does nothing without a tray icon)
  std::shared_ptr<UpdaterService> updater;          // never null
  std::shared_ptr<Clock> clock;                     // never null
  std::shared_ptr<Timer> timer;                     // never null; the check loop's sleeps
  // Queues work on the runtime's blocking pool and returns at once.
  std::function<void(std::function<void()>)> spawn_blocking;
  // The registered controller, or null when the speech models failed their
  // check and none exists.
  std::function<std::shared_ptr<controller::Controller>()> find_controller;
  // The language-model runtime when it is registered and present, else null.
  std::function<std::shared_ptr<LlmRuntimeControl>()> find_llm;
};

}  // namespace parlowen::update
