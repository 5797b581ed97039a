#pragma once
// The one shared holder of the current Settings for the whole run. Readers
// take a copy with settings_snapshot(); every change goes through an update
// operation that saves the file first and changes memory only when the save
// worked, then calls the settings listener.
//
// Threads
//   Every member may be called from any thread: page commands, the tray, the
//   controller, the language-model jobs and start-up.
// Locks
//   settings_mutex_ guards settings_ and revision_ and is held across the
//   whole compare, save and replace of a change, the file write included, so
//   changes and their saves are serialised and the file never lags behind or
//   overtakes memory. mark_first_run_guide_shown() is the exception: it sets
//   the flag under settings_mutex_ and writes the file after releasing it.
//   file_mutex_ guards saved_revision_ and every write of the file and its
//   temporary; it is taken after settings_mutex_ or alone. listener_mutex_
//   guards listener_ and is never held with another lock; the listener runs
//   with no lock held, so it may take a snapshot.
// Invariants
//   While persist() is true, settings_ equals the last record saved, except
//   first_run_guide_shown while mark_first_run_guide_shown() writes it and
//   after that write failed.
//   While persist() is false nothing writes the file.
//   path_ and persist_ never change after construction.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "settings/settings.h"

namespace parlowen::settings {

class SettingsStore {
 public:
  // A store over the file `path` holding `settings`. With `persist` false the
  // store runs in memory only and never writes the file.
  SettingsStore(std::filesystem::path path, Settings settings, bool persist);
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // False when the program runs on the defaults because the file could not be
  // read or created at start-up.
  [[nodiscard]] bool persist() const { return persist_; }

  // A copy of the current record. Never fails.
  [[nodiscard]] Settings settings_snapshot() const;

  // Update operations, one per setting. Each returns success without saving
  // or notifying when the record would not change; otherwise (when persisting)
  // saves the changed record, and on a failed save returns that ReadWrite
  // error with memory unchanged and no listener call. After a change it calls
  // the listener.
  [[nodiscard]] std::expected<void, SettingsError> update_hotkey(std::string hotkey);
  [[nodiscard]] std::expected<void, SettingsError> update_hotkey_mode(HotkeyMode mode);
  [[nodiscard]] std::expected<void, SettingsError> update_microphone_name(std::optional<std::string> name);
  [[nodiscard]] std::expected<void, SettingsError> update_auto_stop_enabled(bool enabled);
  // Only 1000, 1500, 2000, 2500 and 3000 are accepted; any other value is an
  // InvalidValue error "自動停止の無音の長さ {ms}ms" and changes nothing.
  [[nodiscard]] std::expected<void, SettingsError> update_auto_stop_silence_ms(std::uint32_t ms);
  [[nodiscard]] std::expected<void, SettingsError> update_formatting_enabled(bool enabled);
  [[nodiscard]] std::expected<void, SettingsError> update_dictionary_enabled(bool enabled);
  [[nodiscard]] std::expected<void, SettingsError> update_llm_formatting_enabled(bool enabled);
  [[nodiscard]] std::expected<void, SettingsError> update_llm_model_downloaded(bool downloaded);
  // Sets llm_model_downloaded and llm_formatting_enabled to false in one change.
  [[nodiscard]] std::expected<void, SettingsError> clear_llm_model_flags();
  [[nodiscard]] std::expected<void, SettingsError> update_autostart_enabled(bool enabled);
  [[nodiscard]] std::expected<void, SettingsError> update_sound_enabled(bool enabled);
  [[nodiscard]] std::expected<void, SettingsError> update_edit_prompt_enabled(bool enabled);
  [[nodiscard]] std::expected<void, SettingsError> update_edit_prompt_pill_enabled(bool enabled);

  // Sets first_run_guide_shown once. The flag turns true in memory even when
  // the save fails; a failed save is only logged with its display text. The
  // file is written after the settings lock is released, so a slow disk
  // blocks no reader; a save already overtaken by a later change is skipped.
  // Never calls the listener.
  void mark_first_run_guide_shown();

  // Replaces (and releases) any earlier listener.
  void set_settings_listener(std::function<void()> listener);
  // Calls the listener, if any, with no lock held.
  void notify_settings_changed() const;

 private:
  template <typename Change>
  std::expected<void, SettingsError> update(Change change);

  const std::filesystem::path path_;
  const bool persist_;
  mutable std::mutex settings_mutex_;
  Settings settings_;           // guarded by settings_mutex_
  std::uint64_t revision_ = 0;  // guarded by settings_mutex_: raised by every change of settings_
  std::mutex file_mutex_;
  std::uint64_t saved_revision_ = 0;  // guarded by file_mutex_: the revision the file holds
  mutable std::mutex listener_mutex_;
  std::shared_ptr<const std::function<void()>> listener_;  // guarded by listener_mutex_
};

// Builds the store at start-up from the file `path`; never fails. When the
// file cannot be read, parsed or created it logs
// "{display text}。既定の設定で動かし、ファイルは書き換えません" and returns a
// store on the defaults with persist() false.
[[nodiscard]] SettingsStore load_settings(const std::filesystem::path& path);

}  // namespace parlowen::settings
