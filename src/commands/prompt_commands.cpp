// The pill prompt and re-paste commands; see prompt_commands.h.
#include "commands/prompt_commands.h"

#include <array>
#include <memory>

#include "common/log.h"
#include "controller/controller.h"

namespace parlowen::commands {

namespace {

// The controller and its operations; both null when either is missing (the
// engine never started).
struct PromptTarget {
  std::shared_ptr<controller::Controller> controller;
  std::shared_ptr<PromptActions> actions;
  explicit operator bool() const { return controller && actions; }
};

PromptTarget prompt_target(const app::AppHandle& app) {
  PromptTarget target{app.records->get<controller::Controller>(), app.records->get<PromptActions>()};
  if (!target) return {};
  return target;
}

// The shared body of the three prompt commands: runs `operation` with the
// controller on the blocking pool (the job keeps its own references) and
// answers null, or "internal" when the job did not finish normally.
template <typename Operation>
void answer_prompt(Call& call, std::string_view failure_line, Operation operation) {
  const PromptTarget target = prompt_target(call.app);
  if (!target) return call.reply->ok(nullptr);
  const auto done = await_blocking(*call.app.runtime, [target, operation] { operation(*target.actions, *target.controller); });
  if (!done) {
    log_line(std::string(failure_line) + done.error().text);
    return call.reply->error("internal");
  }
  call.reply->ok(nullptr);
}

void prompt_register(Call& call) {
  const auto id = call.in.u64("promptId");
  if (!call.in.ok()) return call.fail_inputs();
  answer_prompt(call, "登録案内の操作の待ちが途切れました: ",
                [id = *id](PromptActions& a, controller::Controller& c) { a.register_prompt(c, id); });
}

void prompt_dismiss(Call& call) {
  const auto id = call.in.u64("promptId");
  if (!call.in.ok()) return call.fail_inputs();
  answer_prompt(call, "登録案内の操作の待ちが途切れました: ",
                [id = *id](PromptActions& a, controller::Controller& c) { a.dismiss_prompt(c, id); });
}

void prompt_hover(Call& call) {
  const auto id = call.in.u64("promptId");
  const auto inside = call.in.boolean("inside");
  if (!call.in.ok()) return call.fail_inputs();
  answer_prompt(call, "登録案内のマウス位置の待ちが途切れました: ",
                [id = *id, inside = *inside](PromptActions& a, controller::Controller& c) {
                  a.hover_prompt(c, id, inside);
                });
}

void repaste_latest(Call& call) {
  const PromptTarget target = prompt_target(call.app);
  if (!target) {
    log_line("入力の制御部が無いので、貼り直せません");
    return call.reply->ok(std::string(paste_outcome_text(PasteOutcome::Failed)));
  }
  const auto outcome =
      await_blocking(*call.app.runtime, [target] { return target.actions->repaste_latest_result(*target.controller); });
  if (!outcome) {
    log_fmt("貼り直しの待ちが途切れました: {}", outcome.error().text);
    return call.reply->error("internal");
  }
  call.reply->ok(std::string(paste_outcome_text(*outcome)));
}

constexpr auto kCommands = std::to_array<CommandSpec>({
    {"prompt_register", CommandKind::Task, prompt_register},
    {"prompt_dismiss", CommandKind::Task, prompt_dismiss},
    {"prompt_hover", CommandKind::Task, prompt_hover},
    {"repaste_latest", CommandKind::Task, repaste_latest},
});

}  // namespace

std::span<const CommandSpec> prompt_command_table() { return kCommands; }

}  // namespace parlowen::commands
