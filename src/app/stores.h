#pragma once
// The three stores behind the home record, and their opening at start-up.
//
//   SettingsStoreAccess    the settings store as home::SettingsAccess.
//   DictionaryStoreAccess  the dictionary store as home::DictionaryAccess and
//                          as the recogniser's source of term hints.
//   open_storage           opens history, dictionary and settings in the data
//                          folder, falling back to memory or defaults.
//
// The page commands, the tray and the engine reach the stores themselves as
// shared records by type, which start-up registers next to the home record.
//
// Threads: any thread; each store keeps its own lock.

#include <filesystem>
#include <memory>

#include "asr/term_hints.h"
#include "dictionary/store.h"
#include "history/history_store.h"
#include "home/home_state.h"
#include "settings/settings_store.h"

namespace parlowen::app {

class SettingsStoreAccess final : public home::SettingsAccess {
 public:
  explicit SettingsStoreAccess(std::shared_ptr<settings::SettingsStore> store) : store_(std::move(store)) {}
  [[nodiscard]] settings::Settings settings_snapshot() const override { return store_->settings_snapshot(); }
  [[nodiscard]] bool persists() const override { return store_->persist(); }
  void mark_first_run_guide_shown() override { store_->mark_first_run_guide_shown(); }

 private:
  const std::shared_ptr<settings::SettingsStore> store_;  // never null
};

class DictionaryStoreAccess final : public home::DictionaryAccess, public asr::TermSource {
 public:
  explicit DictionaryStoreAccess(std::shared_ptr<dictionary::DictionaryStore> store) : store_(std::move(store)) {}
  [[nodiscard]] std::expected<std::vector<asr::TermEntry>, std::string> list_terms() override;

 private:
  const std::shared_ptr<dictionary::DictionaryStore> store_;  // never null
};

// What open_storage opened, besides the home record built over it.
struct Storage {
  std::shared_ptr<home::HomeState> home;
  std::shared_ptr<history::HistoryStore> history;
  std::shared_ptr<dictionary::DictionaryStore> dictionary;
  std::shared_ptr<settings::SettingsStore> settings;
};

// Creates `data_folder` 0700 when it is not a folder yet (a failure is logged
// as "データディレクトリを作れません: {}" and the opens below fall back; an
// existing folder is left as the data-folder resolution narrowed it), opens
// the history and then the dictionary on "history.sqlite3" there (each
// falling back to an in-memory store for this run with its log line), loads
// "settings.json" (defaults on failure) and builds the home record. Never
// fails.
[[nodiscard]] Storage open_storage(const std::filesystem::path& data_folder);

}  // namespace parlowen::app
