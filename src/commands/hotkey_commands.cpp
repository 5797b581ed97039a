// The hotkey commands; see hotkey_commands.h.
#include "commands/hotkey_commands.h"

#include <array>

#include "commands/home_commands.h"
#include "common/log.h"
#include "controller/controller.h"
#include "hotkey/global_shortcuts.h"
#include "hotkey/hotkey_state.h"
#include "settings/settings_store.h"

namespace parlowen::commands {

// All or nothing: the first missing or mistyped key drops the partly filled press. Keys other than
// the five read here are ignored.
std::optional<hotkey::KeyPress> key_press_from_json(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  hotkey::KeyPress press;
  // Pairs each JSON key with a pointer to the field it fills, so one loop both checks and stores
  // the four flags.
  for (const auto& [key, flag] : {std::pair{"ctrl", &press.ctrl}, std::pair{"alt", &press.alt},
                                  std::pair{"shift", &press.shift}, std::pair{"meta", &press.meta}}) {
    const auto it = value.find(key);
    // A missing flag is not taken as false. For example, {"ctrl": true, "alt": false, "shift":
    // false, "code": "KeyA"} is refused because meta is absent.
    if (it == value.end() || !it->is_boolean()) return std::nullopt;
    *flag = it->get<bool>();
  }
  const auto code = value.find("code");
  if (code == value.end() || !code->is_string()) return std::nullopt;
  press.code = code->get<std::string>();
  return press;
}

namespace {

// The two records that hotkey work needs together. Jobs capture a copy, and its shared pointers
// keep both alive until the job has ended.
struct HotkeyRecords {
  std::shared_ptr<hotkey::HotkeyState> state;
  std::shared_ptr<hotkey::GlobalShortcuts> shortcuts;
  explicit operator bool() const { return state && shortcuts; }
};

HotkeyRecords hotkey_records(const app::AppHandle& app) {
  return {app.records->get<hotkey::HotkeyState>(), app.records->get<hotkey::GlobalShortcuts>()};
}

// Decodes the press, turns it into an accelerator and looks up the records before any job starts,
// so a refused combination leaves the current hotkey alone. The page, the tray and the controller
// are touched only after the replacement is done.
void set_hotkey(Call& call) {
  const auto raw = call.in.value("press");
  const auto store = store_input<settings::SettingsStore>(call.in);
  if (!call.in.ok()) return call.fail_inputs();
  const auto press = key_press_from_json(*raw);
  if (!press) {
    // Must come before fail_inputs(): all inputs read well so far, so without this call there
    // would be no error text to answer with.
    call.in.report_invalid("press", "an object with the booleans ctrl, alt, shift, meta and the string code");
    return call.fail_inputs();
  }

  const auto accelerator = hotkey::accelerator_from_key_press(*press);
  if (!accelerator) return call.reply->error(std::string(hotkey::display_text(accelerator.error())));
  const HotkeyRecords hotkey = hotkey_records(call.app);
  if (!hotkey) return call.reply->error("unavailable");

  // The job gets its own copies of the records, the store and the accelerator text. Saving is
  // handed to replace_hotkey as a callback, so registering and saving are handled in that one
  // call.
  const auto result = await_blocking(*call.app.runtime, [hotkey, store, text = *accelerator] {
    return hotkey::replace_hotkey(*hotkey.state, *hotkey.shortcuts, text, hotkey::save_to_settings(*store));
  });
  // An empty result means the job itself ended abnormally. The ordinary refusals arrive as
  // ReplaceResult values and are handled below.
  if (!result) {
    log_fmt("ホットキーの付け替えが異常終了しました: {}", result.error().text);
    return call.reply->error("unavailable");
  }
  switch (*result) {
    // Answers "unsupported", because "unavailable" already stands for missing records or an
    // aborted job.
    case hotkey::ReplaceResult::Unavailable: return call.reply->error("unsupported");
    case hotkey::ReplaceResult::Conflict: return call.reply->error("conflict");
    case hotkey::ReplaceResult::Settings: return call.reply->error("settings");
    case hotkey::ReplaceResult::Done: break;
  }
  // The next press of the new hotkey must start a press of its own.
  if (const auto controller = call.app.records->get<controller::Controller>()) controller::reset_hotkey_press(*controller);
  refresh_tray(call.app);
  emit_home_updated(call.app);
  call.reply->ok(*accelerator);
}

// Lets the job return one value for both missing records and the outcome of the pause change,
// which the handler then maps to the page's codes.
enum class PausedOutcome { Recording, Unavailable, Done };

void set_hotkey_paused(Call& call) {
  const auto paused = call.in.boolean("paused");
  if (!call.in.ok()) return call.fail_inputs();

  const auto result = await_blocking(*call.app.runtime, [app = call.app, paused = *paused] {
    // Looked up inside the job, from the captured copy of the app handle, so missing records come
    // back as an outcome and not as an early reply.
    const HotkeyRecords hotkey = hotkey_records(app);
    if (!hotkey) return PausedOutcome::Unavailable;
    // Stays empty when no controller is registered. Otherwise it asks the controller at the moment
    // it is called, not when the job is set up, and its captured pointer keeps the controller
    // alive.
    hotkey::RecordingCheck recording_runs;
    if (auto controller = app.records->get<controller::Controller>())
      recording_runs = [controller] { return controller::is_recording(*controller); };
    // Every result other than Done is reported as Recording, so a new PauseResult value would
    // reach the page as "recording" unless this mapping is extended.
    return hotkey::apply_hotkey_paused(*hotkey.state, *hotkey.shortcuts, paused, recording_runs) ==
                   hotkey::PauseResult::Done
               ? PausedOutcome::Done
               : PausedOutcome::Recording;
  });
  if (!result) {
    log_fmt("ホットキーの一時停止の切り替えが異常終了しました: {}", result.error().text);
    return call.reply->error("unavailable");
  }
  // Placed before the switch so that the tray is refreshed for refused changes too; only a job
  // that ended abnormally skips it. The home screen is told only after Done.
  refresh_tray(call.app);
  switch (*result) {
    case PausedOutcome::Recording: return call.reply->error("recording");
    case PausedOutcome::Unavailable: return call.reply->error("unavailable");
    case PausedOutcome::Done: break;
  }
  emit_home_updated(call.app);
  call.reply->ok(nullptr);
}

void suspend_hotkey(Call& call) {
  const HotkeyRecords hotkey = hotkey_records(call.app);
  if (!hotkey) return call.reply->error("unavailable");
  // The job returns no value, so `done` says only whether it ran to its end.
  const auto done = await_blocking(*call.app.runtime,
                                   [hotkey] { hotkey::unregister_hotkey(*hotkey.state, *hotkey.shortcuts); });
  if (!done) {
    log_fmt("ホットキーの登録を外せませんでした: {}", done.error().text);
    return call.reply->error("unavailable");
  }
  call.reply->ok(nullptr);
}

void resume_hotkey(Call& call) {
  const HotkeyRecords hotkey = hotkey_records(call.app);
  if (!hotkey) return call.reply->error("unavailable");
  const auto registered = await_blocking(
      *call.app.runtime, [hotkey] { return hotkey::reregister_hotkey(*hotkey.state, *hotkey.shortcuts); });
  // There are two levels of failure: no value means the job ended abnormally and gives
  // "unavailable", while a false value means the hotkey could not be registered again and gives
  // "conflict".
  if (!registered) {
    log_fmt("ホットキーを登録し直せませんでした: {}", registered.error().text);
    return call.reply->error("unavailable");
  }
  if (!*registered) return call.reply->error("conflict");
  call.reply->ok(nullptr);
}

constexpr auto kCommands = std::to_array<CommandSpec>({
    {"set_hotkey", CommandKind::Task, set_hotkey},
    {"set_hotkey_paused", CommandKind::Task, set_hotkey_paused},
    {"suspend_hotkey", CommandKind::Task, suspend_hotkey},
    {"resume_hotkey", CommandKind::Task, resume_hotkey},
});

}  // namespace

std::span<const CommandSpec> hotkey_command_table() { return kCommands; }

}  // namespace parlowen::commands
