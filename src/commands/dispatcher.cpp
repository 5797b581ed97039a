// Dispatching page calls; see dispatcher.h.
#include "commands/dispatcher.h"

#include <algorithm>
#include <exception>

#include "common/log.h"

namespace parlowen::commands {

bool dispatch_command(std::span<const CommandSpec> table, const app::AppHandle& app, std::string_view name,
                      nlohmann::json args, std::shared_ptr<Responder> responder) {
  const auto spec = std::ranges::find(table, name, &CommandSpec::name);
  if (spec == table.end()) return false;
  auto call = std::make_shared<Call>(Call{app, Inputs(std::string(name), std::move(args), app.records),
                                          std::make_shared<Reply>(std::move(responder))});
  if (spec->kind == CommandKind::Inline) {
    // An inline body runs on the shell's event loop: a fault must not leave it.
    // The reply, left unanswered, then answers the page on its own.
    try {
      spec->run(*call);
    } catch (const std::exception& e) {
      log_fmt("タスクが異常終了しました: {}", e.what());
    } catch (...) {
      log_line("タスクが異常終了しました");
    }
    return true;
  }
  // The task owns the call; when the runtime drops it unrun, the reply's
  // destructor still answers the page.
  app.runtime->spawn([call, run = spec->run] { run(*call); });
  return true;
}

bool dispatch_app_command(const app::AppHandle& app, std::string_view name, nlohmann::json args,
                          std::shared_ptr<Responder> responder) {
  return dispatch_command(app_command_table(), app, name, std::move(args), std::move(responder));
}

std::string app_version_text(const app::AppHandle& app) { return app.shell->package_version(); }

}  // namespace parlowen::commands
