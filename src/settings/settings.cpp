// The settings record and its file; see settings.h.
#include "settings/settings.h"

#include <system_error>
#include <limits>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/atomic_file.h"
#include "common/private_files.h"
#include "common/json_strict.h"

namespace parlowen::settings {
namespace {

using nlohmann::json;

SettingsError unreadable(std::string detail) { return {SettingsErrorKind::Unreadable, std::move(detail)}; }

// One key of the file: its name, what its value must be (for the message),
// and how the value goes into the record; `store` returns false for a value
// of the wrong type.
struct Field {
  const char* key;
  const char* must_be;
  bool (*store)(const json& value, Settings& into);
};

template <bool Settings::*Flag>
bool store_bool(const json& v, Settings& s) {
  if (!v.is_boolean()) return false;
  s.*Flag = v.get<bool>();
  return true;
}

constexpr const char* kBool = " true か false ";

// In field order, so the first bad key in that order is the one reported.
constexpr Field kFields[] = {
    {"hotkey", "文字列",
     [](const json& v, Settings& s) {
       if (!v.is_string()) return false;
       s.hotkey = v.get<std::string>();
       return true;
     }},
    {"hotkey_mode", " \"toggle\" か \"hold\" ",
     [](const json& v, Settings& s) {
       const auto mode = v.is_string() ? parse_hotkey_mode(v.get_ref<const std::string&>()) : std::nullopt;
       if (mode) s.hotkey_mode = *mode;
       return mode.has_value();
     }},
    {"microphone_name", "文字列か null ",
     [](const json& v, Settings& s) {
       if (v.is_null()) {
         s.microphone_name.reset();
       } else if (v.is_string()) {
         s.microphone_name = v.get<std::string>();
       } else {
         return false;
       }
       return true;
     }},
    {"auto_stop_enabled", kBool, store_bool<&Settings::auto_stop_enabled>},
    {"auto_stop_silence_ms", " 0 から 4294967295 までの整数",
     [](const json& v, Settings& s) {
       // 1500.0, 1e3 and -1 are not unsigned integers to the parser.
       if (!v.is_number_unsigned() || v.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
         return false;
       s.auto_stop_silence_ms = static_cast<std::uint32_t>(v.get<std::uint64_t>());
       return true;
     }},
    {"formatting_enabled", kBool, store_bool<&Settings::formatting_enabled>},
    {"dictionary_enabled", kBool, store_bool<&Settings::dictionary_enabled>},
    {"first_run_guide_shown", kBool, store_bool<&Settings::first_run_guide_shown>},
    {"llm_formatting_enabled", kBool, store_bool<&Settings::llm_formatting_enabled>},
    {"llm_model_downloaded", kBool, store_bool<&Settings::llm_model_downloaded>},
    {"autostart_enabled", kBool, store_bool<&Settings::autostart_enabled>},
    {"sound_enabled", kBool, store_bool<&Settings::sound_enabled>},
    {"edit_prompt_enabled", kBool, store_bool<&Settings::edit_prompt_enabled>},
    {"edit_prompt_pill_enabled", kBool, store_bool<&Settings::edit_prompt_pill_enabled>},
};

}  // namespace

std::string_view hotkey_mode_text(HotkeyMode mode) {
  switch (mode) {
    case HotkeyMode::Toggle: return "toggle";
    case HotkeyMode::Hold: return "hold";
  }
  std::unreachable();
}

std::optional<HotkeyMode> parse_hotkey_mode(std::string_view text) {
  if (text == "toggle") return HotkeyMode::Toggle;
  if (text == "hold") return HotkeyMode::Hold;
  return std::nullopt;
}

std::string display_text(const SettingsError& error) {
  switch (error.kind) {
    case SettingsErrorKind::ReadWrite: return "設定ファイルを読み書きできません: " + error.detail;
    case SettingsErrorKind::Unreadable: return "設定ファイルの内容を読めません: " + error.detail;
    case SettingsErrorKind::InvalidValue: return "設定として書けない値です: " + error.detail;
  }
  std::unreachable();
}

std::expected<std::string, SettingsError> serialize_settings(const Settings& s) {
  nlohmann::ordered_json j;
  j["hotkey"] = s.hotkey;
  j["hotkey_mode"] = hotkey_mode_text(s.hotkey_mode);
  j["microphone_name"] = s.microphone_name ? nlohmann::ordered_json(*s.microphone_name) : nullptr;
  j["auto_stop_enabled"] = s.auto_stop_enabled;
  j["auto_stop_silence_ms"] = s.auto_stop_silence_ms;
  j["formatting_enabled"] = s.formatting_enabled;
  j["dictionary_enabled"] = s.dictionary_enabled;
  j["first_run_guide_shown"] = s.first_run_guide_shown;
  j["llm_formatting_enabled"] = s.llm_formatting_enabled;
  j["llm_model_downloaded"] = s.llm_model_downloaded;
  j["autostart_enabled"] = s.autostart_enabled;
  j["sound_enabled"] = s.sound_enabled;
  j["edit_prompt_enabled"] = s.edit_prompt_enabled;
  j["edit_prompt_pill_enabled"] = s.edit_prompt_pill_enabled;
  try {
    return j.dump(2);
  } catch (const nlohmann::json::type_error&) {  // a text field that is not UTF-8
    return std::unexpected(SettingsError{SettingsErrorKind::ReadWrite, "UTF-8 でない文字列は JSON にできません"});
  }
}

std::expected<Settings, SettingsError> parse_settings(std::string_view text) {
  auto parsed = json_strict::parse(text);
  if (!parsed) {
    const auto kind = parsed.error().kind == json_strict::JsonErrorKind::InvalidUtf8
                          ? SettingsErrorKind::ReadWrite
                          : SettingsErrorKind::Unreadable;
    return std::unexpected(SettingsError{kind, json_strict::describe(parsed.error())});
  }
  const json& object = *parsed;
  if (!object.is_object()) return std::unexpected(unreadable("設定は JSON のオブジェクトでなければなりません"));

  Settings s;
  for (const Field& field : kFields) {
    const auto it = object.find(field.key);
    if (it != object.end() && !field.store(*it, s))
      return std::unexpected(
          unreadable(fmt::format("キー \"{}\" の値は{}でなければなりません", field.key, field.must_be)));
  }
  return s;
}

std::filesystem::path temporary_path(const std::filesystem::path& path) {
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  return tmp;
}

std::expected<void, SettingsError> save_settings(const std::filesystem::path& path, const Settings& settings) {
  auto text = serialize_settings(settings);
  if (!text) return std::unexpected(text.error());
  if (auto written = write_file_atomically_via(path, temporary_path(path), *text, kPrivateFileMode); !written)
    return std::unexpected(SettingsError{SettingsErrorKind::ReadWrite, std::string(display_text(written.error()))});
  return {};
}

std::expected<Settings, SettingsError> read_settings_file(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) {
    if (text.error() == std::errc::no_such_file_or_directory) {
      const Settings defaults;
      if (auto saved = save_settings(path, defaults); !saved) return std::unexpected(saved.error());
      return defaults;
    }
    return std::unexpected(SettingsError{SettingsErrorKind::ReadWrite, text.error().message()});
  }
  return parse_settings(*text);
}

}  // namespace parlowen::settings
