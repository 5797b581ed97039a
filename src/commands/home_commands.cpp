// get_home, startup_status and the shared home helpers; see home_commands.h.
#include "commands/home_commands.h"

#include <array>

#include "app/startup_cell.h"
#include "common/log.h"
#include "commands/error_codes.h"
#include "controller/controller.h"
#include "controller/desktop.h"
#include "home/home_state.h"
#include "hotkey/accelerator.h"
#include "hotkey/hotkey_state.h"

namespace parlowen::commands {

bool controller_is_idle(const app::AppHandle& app) {
  const auto controller = app.records->get<controller::Controller>();
  return controller && controller::is_idle(*controller);
}

PausedAndRecording hotkey_paused_and_recording(const app::AppHandle& app) {
  PausedAndRecording result;
  if (const auto hotkey = app.records->get<hotkey::HotkeyState>()) result.hotkey_paused = hotkey->paused();
  if (const auto controller = app.records->get<controller::Controller>())
    result.recording = controller::is_recording(*controller);
  return result;
}

void emit_home_updated(const app::AppHandle& app) {
  if (const auto sent = app.shell->emit_to(app::kMainWindow, "home-updated", nullptr); !sent)
    log_fmt("ホームの更新を知らせられません: {}", sent.error());
}

void refresh_tray(const app::AppHandle& app) {
  if (const auto tray = app.records->get<controller::TrayRefresher>()) tray->refresh_tray(false);
}

namespace {

void get_home(Call& call) {
  const auto home = call.in.record<home::HomeState>("home");
  if (!call.in.ok()) return call.fail_inputs();
  auto snapshot = home::build_home_snapshot(*home, [](std::string_view text) { return hotkey::normalize_hotkey(text); });
  if (!snapshot) return call.reply->error(history_error_code(snapshot.error()));
  // The live values sit in records the builder does not see; each is read
  // under its own lock, so they are not one consistent picture.
  const PausedAndRecording live = hotkey_paused_and_recording(call.app);
  snapshot->hotkey_paused = live.hotkey_paused;
  snapshot->recording = live.recording;
  snapshot->can_repaste = controller_is_idle(call.app);
  // The engine's readiness flag is created with the controller and shared with it.
  const auto controller = call.app.records->get<controller::Controller>();
  snapshot->preparing = controller && controller->engine_ready && !controller->engine_ready->load();
  call.reply->ok(nlohmann::ordered_json::parse(home::serialize_home_snapshot(*snapshot)));
}

// Answers once the start-up has published its outcome; while it runs, the
// reply waits in the cell and no thread is held.
void startup_status(Call& call) {
  const auto cell = call.in.record<app::StartupCell>("cell");
  if (!call.in.ok()) return call.fail_inputs();
  cell->when_ready([reply = call.reply](bool ok) { reply->ok(nlohmann::ordered_json{{"ok", ok}}); });
}

constexpr auto kCommands = std::to_array<CommandSpec>({
    {"get_home", CommandKind::Task, get_home},
    {"startup_status", CommandKind::Task, startup_status},
});

}  // namespace

std::span<const CommandSpec> home_command_table() { return kCommands; }

}  // namespace parlowen::commands
