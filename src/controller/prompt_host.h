#pragma once
// The controller's correction prompts as the rest of the dictation sees them:
// the watch of a pasted field, the queue of pairs it finds, the prompt on
// offer and the edit watch that finds them. The controller owns the one
// prompt host (ControllerServices::prompts); the pill, the effect runner and
// the paste job all reach it there. The edit-prompt code implements it;
// tests use tests/fakes/fake_prompt_host.h.
//
// Threads: every operation runs with the controller's dispatch lock held by
// the caller and never with its state lock held; the host's own lock is
// taken inside and nothing is called while it is held.

#include <optional>
#include <string>

#include "controller/desktop.h"

namespace parlowen::controller {

class Controller;

// What the paste job and the re-paste hand over: the pasted text and the
// window it went into.
struct WatchRequest {
  std::string text;
  WindowHandle window = 0;
};

class PromptHost {
 public:
  virtual ~PromptHost() = default;

  // Ends a running edit watch and stores every queued and shown pair as a
  // missed pair; hides the pill when a prompt was on display.
  virtual void flush_prompts(Controller& controller) = 0;

  // Offers the next queued pair in the pill when the controller is idle and
  // no notice is on the pill.
  virtual void show_next_prompt(Controller& controller) = 0;

  // A notice is about to cover the pill: when a prompt is shown, takes it off
  // and puts its pair back at the front of the queue, voiding its timer.
  virtual void requeue_shown_prompt(Controller& controller) = 0;

  // Starts watching the pasted field, after flushing the previous watch and
  // its prompts. Nothing without a request, while an update waits, or while
  // anything records or waits to be pasted.
  virtual void start_edit_watch(Controller& controller, std::optional<WatchRequest> request,
                                bool pill_prompts) = 0;
};

}  // namespace parlowen::controller
