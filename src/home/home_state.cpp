#include "home/home_state.h"

#include <stdexcept>
#include <utility>

namespace parlowen::home {

HomeState::HomeState(std::shared_ptr<HistoryAccess> history, std::shared_ptr<SettingsAccess> settings,
                     std::shared_ptr<DictionaryAccess> dictionary)
    : history_(std::move(history)), settings_(std::move(settings)), dictionary_(std::move(dictionary)) {
  if (!history_ || !settings_ || !dictionary_) throw std::invalid_argument("HomeState needs all three stores");
}

update::UpdateStatus HomeState::update_status_snapshot() const {
  std::lock_guard lock(update_mutex_);
  return update_status_;
}

std::shared_ptr<HomeState> new_home_state(std::shared_ptr<HistoryAccess> history,
                                          std::shared_ptr<SettingsAccess> settings,
                                          std::shared_ptr<DictionaryAccess> dictionary) {
  return std::make_shared<HomeState>(std::move(history), std::move(settings), std::move(dictionary));
}

std::expected<HomeSnapshot, HistoryFailure>
build_home_snapshot(const HomeState& home, const HotkeyNormalizer& normalize_hotkey) {
  const settings::Settings settings = home.settings().settings_snapshot();

  HomeSnapshot s;
  s.first_run = !settings.first_run_guide_shown;
  s.settings_unsaved = !home.settings().persists();
  s.history_unsaved = !home.history().persisted();
  s.microphone_unavailable = home.microphone_unavailable.load();
  s.formatting_enabled = settings.formatting_enabled;
  s.dictionary_enabled = settings.dictionary_enabled;
  s.hotkey = normalize_hotkey(settings.hotkey);
  s.hotkey_mode = settings.hotkey_mode;

  s.llm_suspended = home.llm_suspended.load();
  const std::uint32_t failures = home.llm_failure_count->load();
  s.llm_failing = settings.formatting_enabled && settings.llm_formatting_enabled &&
                  settings.llm_model_downloaded && !s.llm_suspended && failures >= 3;

  s.update = home.update_status_snapshot();

  auto latest = home.history().latest_entry_json();
  if (!latest) return std::unexpected(std::move(latest.error()));
  s.latest = std::move(*latest);
  return s;
}

std::string serialize_home_snapshot(const HomeSnapshot& s) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["firstRun"] = s.first_run;
  out["historyUnsaved"] = s.history_unsaved;
  out["settingsUnsaved"] = s.settings_unsaved;
  out["microphoneUnavailable"] = s.microphone_unavailable;
  out["formattingEnabled"] = s.formatting_enabled;
  out["dictionaryEnabled"] = s.dictionary_enabled;
  out["hotkey"] = s.hotkey;
  out["hotkeyMode"] = hotkey_mode_text(s.hotkey_mode);
  out["hotkeyPaused"] = s.hotkey_paused;
  out["recording"] = s.recording;
  out["preparing"] = s.preparing;
  out["canRepaste"] = s.can_repaste;
  out["llmSuspended"] = s.llm_suspended;
  out["llmFailing"] = s.llm_failing;
  out["update"] = update::serialize_update_status(s.update);
  out["latest"] = s.latest ? *s.latest : nlohmann::ordered_json(nullptr);
  // Stored texts are valid UTF-8; should one not be, replace the bad bytes
  // rather than throw out of the page's command.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace parlowen::home
