#pragma once
// The pill's answers to a correction prompt (register, dismiss, pointer in or
// out) and the home screen's re-paste of the latest result. Each hands its
// work to the controller in a blocking job; without a controller the prompt
// commands do nothing and the re-paste answers "failed".
//
//   PromptActions  the controller operations these commands call; the
//                  edit-prompt and paste code implement it and start-up
//                  registers it next to the Controller.
//
// Threads: the commands run as tasks; PromptActions is called only on the
// blocking pool, since its operations wait for the controller's dispatch lock.

#include <cstdint>
#include <span>
#include <string_view>

#include "commands/dispatcher.h"
#include "controller/paste_job.h"

namespace parlowen::controller {
class Controller;
}

namespace parlowen::commands {

[[nodiscard]] std::span<const CommandSpec> prompt_command_table();

using controller::PasteOutcome;  // "pasted", "window-gone", "failed", "not-accepted"
using controller::paste_outcome_text;

class PromptActions {
 public:
  virtual ~PromptActions() = default;
  // Registers the shown pair in the dictionary; a prompt id that is not the
  // shown one is ignored.
  virtual void register_prompt(controller::Controller& controller, std::uint64_t prompt_id) = 0;
  // Removes the shown prompt and remembers its pair as dismissed.
  virtual void dismiss_prompt(controller::Controller& controller, std::uint64_t prompt_id) = 0;
  // Pointer inside: the prompt's timeout stops; outside: it starts again in full.
  virtual void hover_prompt(controller::Controller& controller, std::uint64_t prompt_id, bool inside) = 0;
  // Pastes the latest result again into the window it first went to.
  [[nodiscard]] virtual PasteOutcome repaste_latest_result(controller::Controller& controller) = 0;
};

}  // namespace parlowen::commands
