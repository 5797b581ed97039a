// The page's update command; see update_commands.h.
#include "commands/update_commands.h"

#include <array>
#include <memory>
#include <string>

#include "common/log.h"
#include "home/home_state.h"
#include "update/update_app.h"
#include "update/update_install.h"

namespace parlowen::commands {

namespace {

// Installs an available update for the page: the command combines the registered updater with the
// home record, lets the install routine run on the blocking pool and turns each way it can return
// into one reply.
void install_update(Call& call) {
  const auto home = call.in.record<home::HomeState>("home");
  if (!call.in.ok()) return call.fail_inputs();
  // A build without an update feed registers no updater: nothing is offered.
  const auto registered = call.app.records->get<update::UpdateApp>();
  if (!registered) return call.reply->error("unavailable");
  // The home record goes into a copy, so the registered UpdateApp stays unchanged; the job holds
  // its own copy too.
  update::UpdateApp app = *registered;
  app.home = home;
  const auto done = await_blocking(*call.app.runtime, [app] { return update::install_available_update(app); });
  if (!done) {
    log_fmt("更新のインストールの待ちが途切れました: {}", done.error().text);
    return call.reply->error("install");
  }
  // Here the job finished but the routine stopped; its reason becomes the error code.
  if (!*done) return call.reply->error(std::string(update::install_stop_reason_text(done->error())));
  call.reply->ok(nullptr);
}

constexpr auto kCommands = std::to_array<CommandSpec>({
    {"install_update", CommandKind::Task, install_update},
});

}  // namespace

std::span<const CommandSpec> update_command_table() { return kCommands; }

}  // namespace parlowen::commands
