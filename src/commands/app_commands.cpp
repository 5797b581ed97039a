// The program's command table and the commands the dispatcher answers inline.
// Later command groups add their rows here.
#include <array>
#include <vector>

#include "app/system_pages.h"
#include "model_files/model_files.h"
#include "controller/controller.h"
#include "controller/message.h"
#include "commands/dispatcher.h"
#include "commands/dictionary_commands.h"
#include "commands/history_commands.h"
#include "commands/home_commands.h"
#include "commands/hotkey_commands.h"
#include "commands/llm_commands.h"
#include "commands/microphone_commands.h"
#include "commands/prompt_commands.h"
#include "commands/settings_commands.h"
#include "commands/update_commands.h"

namespace parlowen::commands {

namespace {

void app_version(Call& call) { call.reply->ok(app_version_text(call.app)); }

// Asks the controller to stop the recording with this id; a stop for any
// other recording is ignored by the controller, so a late stop is harmless.
void stop_recording(Call& call) {
  const auto recording_id = call.in.u64("recordingId");
  const auto controller = call.in.record<controller::Controller>("controller");
  if (!call.in.ok()) return call.fail_inputs();
  if (controller)
    send_controller_message(*controller,
                            controller::ControllerMessage::with_id(controller::MessageKind::StopRequested,
                                                                   *recording_id));
  call.reply->ok(nullptr);
}

// The opener waits a few seconds for the started program's verdict: tasks.
void open_microphone_settings(Call& call) {
  if (const auto opened = app::open_microphone_privacy(call.app); !opened) return call.reply->error(opened.error());
  call.reply->ok(nullptr);
}

void open_third_party_notices(Call& call) {
  if (const auto shown = app::show_third_party_notices(call.app); !shown) return call.reply->error(shown.error());
  call.reply->ok(nullptr);
}

void third_party_notices_path(Call& call) {
  const auto path = app::third_party_notices_location(call.app);
  if (!path) return call.reply->error(path.error());
  call.reply->ok(*path);
}

// How to add the speech models: {"fetchCommand", "startCommand", "modelsFolder",
// "recorded", "placed", "problem"}; "problem" is null or {"file", "text"}: the
// file the latest check stopped at (a relative path, or "models.sha256") and
// the check's own text for it.
void speech_models_help(Call& call) {
  const auto help = app::speech_models_help(call.app);
  if (!help) return call.reply->error(help.error());
  nlohmann::ordered_json problem = nullptr;
  if (help->problem)
    problem = {{"file", help->problem->path}, {"text", model_files::display_text(*help->problem)}};
  call.reply->ok(nlohmann::ordered_json{{"fetchCommand", help->fetch_command},
                                        {"startCommand", help->start_command},
                                        {"modelsFolder", help->models_folder},
                                        {"recorded", help->recorded},
                                        {"placed", help->placed},
                                        {"problem", std::move(problem)}});
}

constexpr auto kCommands = std::to_array<CommandSpec>({
    {"app_version", CommandKind::Inline, app_version},
    {"stop_recording", CommandKind::Inline, stop_recording},
    {"open_microphone_settings", CommandKind::Task, open_microphone_settings},
    {"open_third_party_notices", CommandKind::Task, open_third_party_notices},
    {"third_party_notices_path", CommandKind::Inline, third_party_notices_path},
    {"speech_models_help", CommandKind::Inline, speech_models_help},
});

}  // namespace

std::span<const CommandSpec> app_command_table() {
  static const std::vector<CommandSpec> table = [] {
    std::vector<CommandSpec> all(kCommands.begin(), kCommands.end());
    for (const std::span<const CommandSpec> group : {
             home_command_table(),
             settings_command_table(),
             hotkey_command_table(),
             microphone_command_table(),
             prompt_command_table(),
             llm_command_table(),
             dictionary_command_table(),
             history_command_table(),
             update_command_table(),
         })
      all.insert(all.end(), group.begin(), group.end());
    return all;
  }();
  return table;
}

}  // namespace parlowen::commands
