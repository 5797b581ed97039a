#pragma once
// The user's settings record and its file settings.json: the record with its
// defaults, the strict reader and the exact writer. The shared holder with its
// update operations is settings_store.h.
//
// The file is one JSON object with the fourteen keys below in field order,
// pretty-printed with two-space indentation and no final newline. Reading is
// strict: only the JSON white space may surround the object, and a byte-order
// mark, a key given twice, a value of the wrong type or an integer out of
// range makes the whole file unreadable. Unknown keys are skipped. A missing
// key takes its default. Values are not checked beyond their type.
//
// All functions are callable from any thread; writers of one file must be
// serialised by the caller (they share the temporary "<file>.tmp").

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace parlowen::settings {

// How the hotkey drives a recording; written as "toggle" and "hold".
enum class HotkeyMode { Toggle, Hold };

// "toggle" or "hold".
[[nodiscard]] std::string_view hotkey_mode_text(HotkeyMode mode);
// The mode written exactly as `text`, or nullopt ("Hold" is no mode).
[[nodiscard]] std::optional<HotkeyMode> parse_hotkey_mode(std::string_view text);

// The settings record. Field order is the key order of the file; the
// initialisers are the defaults. Copied, compared and replaced whole.
struct Settings {
  std::string hotkey = "Ctrl+Shift+Space";
  HotkeyMode hotkey_mode = HotkeyMode::Toggle;
  std::optional<std::string> microphone_name;  // none: follow the system's default input
  bool auto_stop_enabled = false;
  std::uint32_t auto_stop_silence_ms = 1500;
  bool formatting_enabled = true;
  bool dictionary_enabled = true;
  bool first_run_guide_shown = false;
  bool llm_formatting_enabled = false;
  bool llm_model_downloaded = false;
  bool autostart_enabled = true;
  bool sound_enabled = true;
  bool edit_prompt_enabled = true;
  bool edit_prompt_pill_enabled = true;

  bool operator==(const Settings&) const = default;
};

enum class SettingsErrorKind {
  ReadWrite,     // the file or its temporary cannot be read, written, synced or moved
  Unreadable,    // the file was read but holds no valid settings record
  InvalidValue,  // an update was given a value the record must not hold
};

// An error of everything that reads or writes settings, with its detail text.
struct SettingsError {
  SettingsErrorKind kind;
  std::string detail;
  bool operator==(const SettingsError&) const = default;
};

// The log text: a fixed prefix per kind followed by the detail.
// Example: display_text({InvalidValue, "自動停止の無音の長さ 1250ms"}) ==
//          "設定として書けない値です: 自動停止の無音の長さ 1250ms"
[[nodiscard]] std::string display_text(const SettingsError& error);

// The record as the text of settings.json. Fails (ReadWrite) only when a text
// field is not valid UTF-8.
[[nodiscard]] std::expected<std::string, SettingsError> serialize_settings(const Settings& settings);

// Reads the text of settings.json. Invalid UTF-8 is a ReadWrite error (it is
// a property of the bytes read); every other rejection is Unreadable with the
// reader's description of the problem.
[[nodiscard]] std::expected<Settings, SettingsError> parse_settings(std::string_view text);

// The temporary file a save writes first: `path` with ".tmp" appended.
[[nodiscard]] std::filesystem::path temporary_path(const std::filesystem::path& path);

// Writes `settings` to `path` through temporary_path(path): write, fsync,
// rename over `path`. On failure `path` is unchanged, the temporary is
// removed, and the error is ReadWrite. Blocks on disk I/O.
[[nodiscard]] std::expected<void, SettingsError> save_settings(const std::filesystem::path& path,
                                                               const Settings& settings);

// Reads and parses `path`. A missing file is created with the defaults (a
// failed creation is that save's error) and the defaults are returned; any
// other read failure is ReadWrite. A file that was read is never rewritten.
[[nodiscard]] std::expected<Settings, SettingsError> read_settings_file(const std::filesystem::path& path);

}  // namespace parlowen::settings
