// The settings commands; see settings_commands.h.
#include "commands/settings_commands.h"

#include <algorithm>
#include <array>

#include "commands/error_codes.h"
#include "commands/home_commands.h"
#include "commands/microphone_commands.h"
#include "common/log.h"
#include "home/home_state.h"
#include "hotkey/accelerator.h"
#include "hotkey/hotkey_state.h"
#include "llm_model/llm_runtime.h"
#include "settings/microphone_list.h"
#include "settings/settings_store.h"

namespace parlowen::commands {

namespace {

using SettingsUpdate = std::expected<void, settings::SettingsError> (settings::SettingsStore::*)(bool);

// The devices the microphone list shows; empty when the listing failed.
using DeviceListing = std::optional<std::vector<std::string>>;

// Merges one settings snapshot, the device listing, the hotkey flags and the model state into one
// answer. A listing that fails in the audio system still gives an answer, with listing_failed set;
// a listing job that ends abnormally turns the call into the error "settings".
void get_settings(Call& call) {
  const auto store = store_input<settings::SettingsStore>(call.in);
  const auto llm = call.in.record<llm_model::LlmRuntime>("llm");
  const auto audio = call.in.record<AudioAccess>("audio");
  if (!call.in.ok()) return call.fail_inputs();

  // One copy serves all the fields below, so a setter that saves while the devices are being
  // listed cannot mix old and new values in the answer.
  const settings::Settings snapshot = store->settings_snapshot();
  // Listed afresh on every call, on the blocking pool.
  const auto listing = await_blocking(*call.app.runtime, [audio]() -> DeviceListing {
    // A recorder error becomes nullopt here. The awaited result therefore has two layers: the
    // outer one says whether the job finished, the inner one whether the devices could be listed.
    auto names = audio->input_device_names();
    if (!names) {
      log_line(audio::display_text(names.error()));
      return std::nullopt;
    }
    return std::move(*names);
  });
  if (!listing) {
    log_fmt("マイクの一覧の取得が異常終了しました: {}", listing.error().text);
    return call.reply->error("settings");
  }

  hotkey::HotkeyState::Flags hotkey_flags;
  // Without a hotkey record the flags keep their default values.
  if (const auto hotkey = call.app.records->get<hotkey::HotkeyState>()) hotkey_flags = hotkey->flags();

  settings::MicrophoneList microphone;
  // An empty stored name counts as no selection, so it is never reported as a missing device.
  if (snapshot.microphone_name && !snapshot.microphone_name->empty()) microphone.selected = snapshot.microphone_name;
  // Tests the inner layer: an empty device list is still a successful listing and goes through
  // this branch.
  if (*listing) {
    microphone.devices = **listing;
    // With "B" selected and devices {"A"} this is true; with nothing selected it is false. After a
    // failed listing it is not computed, since absence cannot be judged without a list.
    microphone.selected_missing =
        microphone.selected && std::ranges::find(microphone.devices, *microphone.selected) == microphone.devices.end();
  } else {
    microphone.listing_failed = true;
  }

  // The order matters: llm must be non-null before its folder and configuration are read. The
  // saved download flag alone is not enough; the model must also be found present now.
  const bool llm_ready = llm && snapshot.llm_model_downloaded &&
                         llm_model::llm_model_present(llm->data_folder(), llm->config());

  // The silence time is clamped for display only: a stored 500 is answered as 1000 and a stored
  // 4500 as 3000, while the store keeps its value.
  call.reply->ok(nlohmann::ordered_json{
      {"hotkey", hotkey::normalize_hotkey(snapshot.hotkey)},
      {"hotkeyActive", hotkey_flags.on},
      {"hotkeyPaused", hotkey_flags.paused},
      {"hotkeyMode", settings::hotkey_mode_text(snapshot.hotkey_mode)},
      {"microphone", settings::microphone_list_json(microphone)},
      {"autoStopEnabled", snapshot.auto_stop_enabled},
      {"autoStopSilenceMs", std::clamp<std::uint32_t>(snapshot.auto_stop_silence_ms, 1000, 3000)},
      {"llmFormattingEnabled", snapshot.llm_formatting_enabled},
      {"llmModelReady", llm_ready},
      {"llmAvailable", llm != nullptr},
      {"autostartEnabled", snapshot.autostart_enabled},
      {"soundEnabled", snapshot.sound_enabled},
      {"editPromptEnabled", snapshot.edit_prompt_enabled},
      {"editPromptPillEnabled", snapshot.edit_prompt_pill_enabled},
  });
}

// Reads "enabled", runs `update` on the settings store and answers null, or
// "settings" after logging the store's error.
template <SettingsUpdate update>
void set_switch(Call& call) {
  const auto enabled = call.in.boolean("enabled");
  const auto store = store_input<settings::SettingsStore>(call.in);
  if (!call.in.ok()) return call.fail_inputs();
  // The member pointer is a template argument, so each setting gets its own plain function that
  // the command table can hold without any captured state.
  if (const auto saved = ((*store).*update)(*enabled); !saved)
    return call.reply->error(settings_error_code(saved.error()));
  call.reply->ok(nullptr);
}

// The setting is saved first; the login entry follows only a saved change and
// its failure leaves the setting saved.
void set_autostart_enabled(Call& call) {
  const auto enabled = call.in.boolean("enabled");
  const auto store = store_input<settings::SettingsStore>(call.in);
  if (!call.in.ok()) return call.fail_inputs();
  if (const auto saved = store->update_autostart_enabled(*enabled); !saved)
    return call.reply->error(settings_error_code(saved.error()));
  // The autostart access is optional; without it the saved setting alone counts as success.
  if (call.app.autostart) {
    if (const auto synced = app::sync_autostart(*call.app.autostart, *enabled); !synced) {
      log_line(synced.error());
      // This code differs from the store's errors because the setting has already changed; only
      // the login entry failed to follow.
      return call.reply->error("autostart");
    }
  }
  call.reply->ok(nullptr);
}

// Saves the switch, then lets a detached job start or stop the local server
// according to the settings current when it runs.
void set_llm_formatting_enabled(Call& call) {
  const auto enabled = call.in.boolean("enabled");
  const auto home = call.in.record<home::HomeState>("home");
  const auto store = store_input<settings::SettingsStore>(call.in);
  const auto llm = call.in.record<llm_model::LlmRuntime>("llm");
  if (!call.in.ok()) return call.fail_inputs();
  // Must come before the job is spawned, because the job reads the switch back from the store and
  // could otherwise see the old value.
  if (const auto saved = store->update_llm_formatting_enabled(*enabled); !saved)
    return call.reply->error(settings_error_code(saved.error()));
  // Without the runtime record the switch is still saved and answered with null; there is just no
  // server to start or stop.
  if (llm) {
    // The runtime logs a fault of the detached job; nobody waits for it.
    call.app.runtime->spawn_blocking([llm, home, store] {
      // The switches are read through a callback instead of passing on the value from this call.
      // If the page turns the switch on and then off before the first job reads it, both jobs see
      // off, so a late job does not bring back an outdated choice.
      llm_model::reconcile_llm_runtime(*llm, [store] {
        const settings::Settings s = store->settings_snapshot();
        return llm_model::LlmSwitches{s.llm_formatting_enabled, s.llm_model_downloaded};
      });
    });
  }
  call.reply->ok(nullptr);
}

void set_auto_stop_silence_ms(Call& call) {
  const auto ms = call.in.u32("milliseconds");
  const auto store = store_input<settings::SettingsStore>(call.in);
  if (!call.in.ok()) return call.fail_inputs();
  if (const auto saved = store->update_auto_stop_silence_ms(*ms); !saved) {
    // The permitted range is the store's decision, not this command's. A refused value gets its
    // own code, so the page can tell it from a failed save.
    if (saved.error().kind == settings::SettingsErrorKind::InvalidValue) {
      log_line(settings::display_text(saved.error()));
      return call.reply->error("invalid");
    }
    return call.reply->error(settings_error_code(saved.error()));
  }
  call.reply->ok(nullptr);
}

void set_hotkey_mode(Call& call) {
  const auto mode_text = call.in.text("mode");
  const auto store = store_input<settings::SettingsStore>(call.in);
  if (!call.in.ok()) return call.fail_inputs();
  // Parsed only after the input check, since mode_text may hold no value before it. An unknown
  // mode never reaches the store.
  const auto mode = settings::parse_hotkey_mode(*mode_text);
  if (!mode) {
    // Records the fault with the call's inputs, so that an unknown mode is answered by the same
    // path as an unreadable input.
    call.in.report_invalid("mode", "\"toggle\" or \"hold\"");
    return call.fail_inputs();
  }
  if (const auto saved = store->update_hotkey_mode(*mode); !saved)
    return call.reply->error(settings_error_code(saved.error()));
  // Sent only once the new mode is saved, and before the page gets its answer.
  emit_home_updated(call.app);
  call.reply->ok(nullptr);
}

using settings::SettingsStore;

// The switches with no side effect beyond the store share set_switch; a new one needs only a row
// here. The formatting and dictionary switches are set through this table but are not part of
// get_settings' answer.
constexpr auto kCommands = std::to_array<CommandSpec>({
    {"get_settings", CommandKind::Task, get_settings},
    {"set_hotkey_mode", CommandKind::Task, set_hotkey_mode},
    {"set_sound_enabled", CommandKind::Task, set_switch<&SettingsStore::update_sound_enabled>},
    {"set_formatting_enabled", CommandKind::Task, set_switch<&SettingsStore::update_formatting_enabled>},
    {"set_dictionary_enabled", CommandKind::Task, set_switch<&SettingsStore::update_dictionary_enabled>},
    {"set_auto_stop_enabled", CommandKind::Task, set_switch<&SettingsStore::update_auto_stop_enabled>},
    {"set_edit_prompt_enabled", CommandKind::Task, set_switch<&SettingsStore::update_edit_prompt_enabled>},
    {"set_edit_prompt_pill_enabled", CommandKind::Task, set_switch<&SettingsStore::update_edit_prompt_pill_enabled>},
    {"set_autostart_enabled", CommandKind::Task, set_autostart_enabled},
    {"set_llm_formatting_enabled", CommandKind::Task, set_llm_formatting_enabled},
    {"set_auto_stop_silence_ms", CommandKind::Task, set_auto_stop_silence_ms},
});

}  // namespace

// The table has static storage, so the span stays valid for the whole run.
std::span<const CommandSpec> settings_command_table() { return kCommands; }

}  // namespace parlowen::commands
