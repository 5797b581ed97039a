#pragma once
// The controller's correction prompts as the pill and the effect runner see
// them: the queue of pairs found in the pasted field, the prompt on offer and
// the edit watch that finds them. The edit-prompt code implements it; tests
// use tests/fakes/fake_prompt_host.h.
//
// Threads: the operations run on the thread that handles a message or a
// timer, with the locks each one names.

namespace parlowen::controller {

struct Controller;

class PromptHost {
 public:
  virtual ~PromptHost() = default;

  // Ends a running edit watch and stores every queued and shown pair as a
  // missed pair; hides the pill when a prompt was on display. The caller holds
  // the dispatch lock (not the state lock).
  virtual void flush_prompts(Controller& controller) = 0;

  // Offers the next queued pair in the pill when the controller is idle and
  // no notice is on the pill. The caller holds the dispatch lock (not the
  // state lock).
  virtual void show_next_prompt(Controller& controller) = 0;

  // A notice is about to cover the pill: when a prompt is shown, takes it off
  // and puts its pair back at the front of the queue, voiding its timer. The
  // caller holds the state lock; must not take it or call out.
  virtual void requeue_shown_prompt_locked(Controller& controller) = 0;
};

}  // namespace parlowen::controller
