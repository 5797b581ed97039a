#pragma once
// The side of the controller that acts: what the message entry hands the
// actions of a transition to, and the pill and prompt steps it runs around
// them. The real runner starts captures, workers, cues and the pill; tests
// use a recording fake.
//
// Threads: every operation runs on the thread that handles the message, with
// the controller's dispatch lock held. None may take the dispatch lock again
// (it is not recursive); each takes the state lock only briefly.

#include <span>

#include "controller/notice_reason.h"
#include "controller/transition.h"

namespace parlowen::controller {

struct Controller;

class EffectRunner {
 public:
  virtual ~EffectRunner() = default;
  // Performs `actions` in order. Reports no failure to the caller.
  virtual void execute_actions(Controller& controller, std::span<const ControllerAction> actions) = 0;
  // Registers Esc as a global shortcut exactly while pressing it would cancel something.
  virtual void sync_escape_shortcut(Controller& controller) = 0;
  // Shows "processing" while jobs wait and hides the pill when none do.
  virtual void sync_pill(Controller& controller) = 0;
  // Shows a notice on the pill for a few seconds; false when a capture runs
  // and the notice was dropped.
  virtual bool show_notice(Controller& controller, NoticeReason reason) = 0;
  // Ends a running edit watch and moves every queued or shown correction
  // prompt into the missed pairs, hiding the pill.
  virtual void flush_prompts(Controller& controller) = 0;
};

}  // namespace parlowen::controller
