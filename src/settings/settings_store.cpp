// The settings store; see settings_store.h for its threads and locks.
#include "settings/settings_store.h"

#include <utility>

#include <fmt/format.h>

#include "common/log.h"

namespace parlowen::settings {

SettingsStore::SettingsStore(std::filesystem::path path, Settings settings, bool persist)
    : path_(std::move(path)), persist_(persist), settings_(std::move(settings)) {}

Settings SettingsStore::settings_snapshot() const {
  std::lock_guard lock(settings_mutex_);
  return settings_;
}

template <typename Change>
std::expected<void, SettingsError> SettingsStore::update(Change change) {
  {
    std::lock_guard lock(settings_mutex_);
    Settings next = settings_;
    change(next);
    if (next == settings_) return {};
    if (persist_) {
      std::lock_guard file(file_mutex_);
      if (auto saved = save_settings(path_, next); !saved) return std::unexpected(std::move(saved.error()));
      saved_revision_ = revision_ + 1;
    }
    settings_ = std::move(next);
    ++revision_;
  }
  notify_settings_changed();
  return {};
}

std::expected<void, SettingsError> SettingsStore::update_hotkey(std::string hotkey) {
  return update([&](Settings& s) { s.hotkey = std::move(hotkey); });
}
std::expected<void, SettingsError> SettingsStore::update_hotkey_mode(HotkeyMode mode) {
  return update([&](Settings& s) { s.hotkey_mode = mode; });
}
std::expected<void, SettingsError> SettingsStore::update_microphone_name(std::optional<std::string> name) {
  return update([&](Settings& s) { s.microphone_name = std::move(name); });
}
std::expected<void, SettingsError> SettingsStore::update_auto_stop_enabled(bool enabled) {
  return update([&](Settings& s) { s.auto_stop_enabled = enabled; });
}
std::expected<void, SettingsError> SettingsStore::update_auto_stop_silence_ms(std::uint32_t ms) {
  // Checked before the lock is taken.
  if (ms < 1000 || ms > 3000 || (ms - 1000) % 500 != 0)
    return std::unexpected(SettingsError{SettingsErrorKind::InvalidValue, fmt::format("自動停止の無音の長さ {}ms", ms)});
  return update([&](Settings& s) { s.auto_stop_silence_ms = ms; });
}
std::expected<void, SettingsError> SettingsStore::update_formatting_enabled(bool enabled) {
  return update([&](Settings& s) { s.formatting_enabled = enabled; });
}
std::expected<void, SettingsError> SettingsStore::update_dictionary_enabled(bool enabled) {
  return update([&](Settings& s) { s.dictionary_enabled = enabled; });
}
std::expected<void, SettingsError> SettingsStore::update_llm_formatting_enabled(bool enabled) {
  return update([&](Settings& s) { s.llm_formatting_enabled = enabled; });
}
std::expected<void, SettingsError> SettingsStore::update_llm_model_downloaded(bool downloaded) {
  return update([&](Settings& s) { s.llm_model_downloaded = downloaded; });
}
std::expected<void, SettingsError> SettingsStore::clear_llm_model_flags() {
  return update([](Settings& s) {
    s.llm_model_downloaded = false;
    s.llm_formatting_enabled = false;
  });
}
std::expected<void, SettingsError> SettingsStore::update_autostart_enabled(bool enabled) {
  return update([&](Settings& s) { s.autostart_enabled = enabled; });
}
std::expected<void, SettingsError> SettingsStore::update_sound_enabled(bool enabled) {
  return update([&](Settings& s) { s.sound_enabled = enabled; });
}
std::expected<void, SettingsError> SettingsStore::update_edit_prompt_enabled(bool enabled) {
  return update([&](Settings& s) { s.edit_prompt_enabled = enabled; });
}
std::expected<void, SettingsError> SettingsStore::update_edit_prompt_pill_enabled(bool enabled) {
  return update([&](Settings& s) { s.edit_prompt_pill_enabled = enabled; });
}

void SettingsStore::mark_first_run_guide_shown() {
  Settings copy;
  std::uint64_t revision = 0;
  {
    std::lock_guard lock(settings_mutex_);
    if (settings_.first_run_guide_shown) return;
    settings_.first_run_guide_shown = true;
    revision = ++revision_;
    copy = settings_;
  }
  if (!persist_) return;
  // Written outside the settings lock, so readers never wait on the disk for
  // this flag. A change made meanwhile already wrote a newer record holding
  // the flag; writing this copy after it would undo that change on disk.
  std::lock_guard file(file_mutex_);
  if (saved_revision_ >= revision) return;
  if (auto saved = save_settings(path_, copy); !saved) {
    log_line(display_text(saved.error()));
    return;
  }
  saved_revision_ = revision;
}

void SettingsStore::set_settings_listener(std::function<void()> listener) {
  auto fresh = std::make_shared<const std::function<void()>>(std::move(listener));
  std::shared_ptr<const std::function<void()>> old;
  {
    std::lock_guard lock(listener_mutex_);
    old = std::exchange(listener_, std::move(fresh));
  }
  // `old` is released here, outside the lock.
}

void SettingsStore::notify_settings_changed() const {
  std::shared_ptr<const std::function<void()>> listener;
  {
    std::lock_guard lock(listener_mutex_);
    listener = listener_;
  }
  if (listener && *listener) (*listener)();
}

SettingsStore load_settings(const std::filesystem::path& path) {
  auto read = read_settings_file(path);
  if (!read) {
    log_fmt("{}。既定の設定で動かし、ファイルは書き換えません", display_text(read.error()));
    return SettingsStore(path, Settings{}, false);
  }
  return SettingsStore(path, std::move(*read), true);
}

}  // namespace parlowen::settings
