// Accelerator grammar, normalisation and the page's key-press check.
#include "hotkey/accelerator.h"

#include <array>
#include <stdexcept>
#include <utility>

#include "common/log.h"

namespace parlowen::hotkey {
namespace {

// Short names of the keys, indexed by Key. accelerator_text writes these.
constexpr std::array<std::string_view, kKeyCount> kKeyNames = {
    "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M",
    "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z",
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9",
    "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12",
    "F13", "F14", "F15", "F16", "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24",
    "Numpad0", "Numpad1", "Numpad2", "Numpad3", "Numpad4",
    "Numpad5", "Numpad6", "Numpad7", "Numpad8", "Numpad9",
    "Space", "Enter", "Tab", "Escape", "Backspace", "Delete", "Insert", "Home", "End",
    "PageUp", "PageDown",
    "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight",
    "Minus", "Equal", "BracketLeft", "BracketRight", "Backslash", "Semicolon", "Quote",
    "Backquote", "Comma", "Period", "Slash",
    "NumpadAdd", "NumpadSubtract", "NumpadMultiply", "NumpadDivide", "NumpadDecimal",
    "NumpadEnter",
    "PrintScreen", "ScrollLock", "Pause", "ContextMenu",
    "Convert", "NonConvert", "KanaMode",
};
static_assert(kKeyNames.back() == "KanaMode");

// Other spellings of keys: the W3C names of letters and digits are handled in
// parse_key, these are the rest.
constexpr std::pair<std::string_view, Key> kKeyAliases[] = {
    {"Return", Key::Enter}, {"Esc", Key::Escape}, {"Up", Key::ArrowUp},
    {"Down", Key::ArrowDown}, {"Left", Key::ArrowLeft}, {"Right", Key::ArrowRight},
};

constexpr std::pair<std::string_view, std::uint8_t> kModifierNames[] = {
    {"Ctrl", kModCtrl}, {"Control", kModCtrl}, {"Alt", kModAlt},
    {"Shift", kModShift}, {"Super", kModSuper},
};

constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

bool istarts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

std::string_view trim_spaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

std::optional<Key> parse_key(std::string_view name) {
  // "KeyA" and "Digit7" name the same keys as "A" and "7".
  if (name.size() == 4 && istarts_with(name, "Key")) name.remove_prefix(3);
  if (name.size() == 6 && istarts_with(name, "Digit")) name.remove_prefix(5);
  if (name.size() == 1) {
    const char c = ascii_lower(name[0]);
    if (c >= 'a' && c <= 'z') return static_cast<Key>(c - 'a');
    if (c >= '0' && c <= '9') return static_cast<Key>(static_cast<int>(Key::Digit0) + (c - '0'));
    return std::nullopt;
  }
  for (int i = 0; i < kKeyCount; ++i)
    if (iequals(name, kKeyNames[i])) return static_cast<Key>(i);
  for (const auto& [alias, key] : kKeyAliases)
    if (iequals(name, alias)) return key;
  return std::nullopt;
}

std::optional<std::uint8_t> parse_modifier(std::string_view name) {
  for (const auto& [text, bit] : kModifierNames)
    if (iequals(name, text)) return bit;
  return std::nullopt;
}

constexpr std::string_view kModifierCodes[] = {
    "ControlLeft", "ControlRight", "ShiftLeft", "ShiftRight", "AltLeft",
    "AltRight",    "MetaLeft",     "MetaRight", "OSLeft",    "OSRight",
};

constexpr std::string_view kReserved[] = {
    "Ctrl+C", "Ctrl+V",  "Ctrl+X",   "Ctrl+Z",       "Ctrl+Y",        "Ctrl+A",        "Ctrl+S",
    "Ctrl+F", "Ctrl+P",  "Ctrl+W",   "Ctrl+T",       "Ctrl+N",        "Alt+F4",        "Alt+Tab",
    "Ctrl+Tab", "Ctrl+Shift+Z", "Ctrl+Shift+V", "Alt+Shift+Tab", "Ctrl+Shift+Tab",
};

}  // namespace

std::optional<Shortcut> parse_accelerator(std::string_view text) {
  Shortcut shortcut;
  bool have_key = false;
  while (true) {
    const std::size_t plus = text.find('+');
    const std::string_view name = trim_spaces(text.substr(0, plus));
    if (name.empty() || have_key) return std::nullopt;  // "Ctrl++A", "+A", "A+B"
    if (const auto bit = parse_modifier(name)) {
      if (shortcut.modifiers & *bit) return std::nullopt;  // "Ctrl+Ctrl+A"
      shortcut.modifiers |= *bit;
    } else if (const auto key = parse_key(name)) {
      shortcut.key = *key;
      have_key = true;
    } else {
      return std::nullopt;
    }
    if (plus == std::string_view::npos) break;
    text.remove_prefix(plus + 1);
  }
  if (!have_key) return std::nullopt;  // modifiers only
  return shortcut;
}

std::string accelerator_text(const Shortcut& shortcut) {
  std::string out;
  if (shortcut.modifiers & kModCtrl) out += "Ctrl+";
  if (shortcut.modifiers & kModAlt) out += "Alt+";
  if (shortcut.modifiers & kModShift) out += "Shift+";
  if (shortcut.modifiers & kModSuper) out += "Super+";
  out += kKeyNames[static_cast<std::size_t>(shortcut.key)];
  return out;
}

std::string normalize_hotkey(std::string_view text) {
  if (parse_accelerator(text)) return std::string(text);
  return std::string(kDefaultHotkey);
}

Shortcut hotkey_from_settings(std::string_view settings_text) {
  const std::string text = normalize_hotkey(settings_text);
  if (text != settings_text) log_fmt("設定のホットキーを読めないので、既定のキーを使います: {}", settings_text);
  const auto shortcut = parse_accelerator(text);
  if (!shortcut) throw std::logic_error("既定のホットキーはショートカットの書式で書かれている");
  return *shortcut;
}

std::string_view display_text(KeyPressCode code) {
  switch (code) {
    case KeyPressCode::ModifierOnly: return "modifier-only";
    case KeyPressCode::NeedsModifier: return "needs-modifier";
    case KeyPressCode::Unsupported: return "unsupported";
    case KeyPressCode::Reserved: return "reserved";
  }
  std::unreachable();
}

std::expected<std::string, KeyPressCode> accelerator_from_key_press(const KeyPress& press) {
  for (std::string_view m : kModifierCodes)
    if (press.code == m) return std::unexpected(KeyPressCode::ModifierOnly);
  if (press.meta) return std::unexpected(KeyPressCode::Unsupported);
  if (press.code == "Escape") return std::unexpected(KeyPressCode::Unsupported);
  if (!press.ctrl && !press.alt) return std::unexpected(KeyPressCode::NeedsModifier);

  std::string text;
  if (press.ctrl) text += "Ctrl+";
  if (press.alt) text += "Alt+";
  if (press.shift) text += "Shift+";
  text += press.code;

  // Judged on the parsed shortcut, as the hotkey service will read it: "c",
  // "keyc" and "KeyC" are one key (so are "escape" and "Escape"), and a code
  // that smuggles in "+" or a modifier ("Super+A") is not a key at all.
  const auto shortcut = parse_accelerator(text);
  const std::uint8_t held = (press.ctrl ? kModCtrl : 0) | (press.alt ? kModAlt : 0) | (press.shift ? kModShift : 0);
  if (shortcut && shortcut->modifiers == held && shortcut->key != Key::Escape &&
      press.code.find('+') == std::string::npos) {
    for (std::string_view r : kReserved)
      if (parse_accelerator(r) == shortcut) return std::unexpected(KeyPressCode::Reserved);
    return accelerator_text(*shortcut);
  }
  return std::unexpected(KeyPressCode::Unsupported);
}

}  // namespace parlowen::hotkey
