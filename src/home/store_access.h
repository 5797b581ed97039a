#pragma once
// What the home record needs of the three stores it owns: the settings store,
// the history store and the dictionary store. Each store keeps its own lock;
// these interfaces are the narrow faces the home snapshot and the controller
// call, so both can be built and tested before the stores' own modules are
// wired in behind them.
//
// Threads: every operation may be called from any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "settings/settings.h"

namespace parlowen::home {

using settings::HotkeyMode;
using settings::hotkey_mode_text;

class SettingsAccess {
 public:
  virtual ~SettingsAccess() = default;
  // A copy of the whole current record, taken under the store's lock. Never
  // fails. The controller, the pipeline, the engine start and the home
  // snapshot all read this one record, so no setting can be lost on its way
  // to them.
  [[nodiscard]] virtual settings::Settings settings_snapshot() const = 0;
  // False when the settings file could not be read at start-up and the store
  // runs on the defaults without ever writing the file.
  [[nodiscard]] virtual bool persists() const = 0;
  // Sets `first_run_guide_shown` and saves it when the store persists; a
  // failed save is logged by the store. The first finished recording calls it.
  virtual void mark_first_run_guide_shown() = 0;
};

// A failed history read; `text` is the store error's display text
// ("履歴を操作できません: ..."), logged unchanged by callers.
struct HistoryFailure {
  std::string text;
  friend bool operator==(const HistoryFailure&, const HistoryFailure&) = default;
};
[[nodiscard]] inline std::string_view display_text(const HistoryFailure& f) { return f.text; }

class HistoryAccess {
 public:
  virtual ~HistoryAccess() = default;
  // False when history.sqlite3 could not be opened and the store runs on an
  // in-memory database for this run.
  [[nodiscard]] virtual bool persisted() const = 0;
  // The newest history entry as the history store writes it as JSON (keys id,
  // rawTranscript, dictionaryAppliedTranscript, formattedTranscript,
  // removedRanges, createdAtMs, outcome), nullopt for an empty history, or
  // the failure. Takes the store's lock for the read.
  [[nodiscard]] virtual std::expected<std::optional<nlohmann::ordered_json>, HistoryFailure>
  latest_entry_json() const = 0;
};

// The dictionary store as the home record owns it; the operations its callers
// need are added with them.
class DictionaryAccess {
 public:
  virtual ~DictionaryAccess() = default;
};

}  // namespace parlowen::home
