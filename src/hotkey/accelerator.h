#pragma once
// Accelerator text ("Ctrl+Shift+Space") and the shortcut value it names.
//
// Grammar: one or more names joined by "+", the key name last, each name
// matched without regard to case and with surrounding spaces ignored.
//   modifiers  Ctrl (or Control), Alt, Shift, Super; each at most once, any order
//   keys       A-Z and 0-9 (also as KeyA, Digit0), F1-F24, Space, Enter
//              (Return), Tab, Escape (Esc), Backspace, Delete, Insert, Home,
//              End, PageUp, PageDown, ArrowUp/Down/Left/Right (Up, ...),
//              Minus, Equal, BracketLeft, BracketRight, Backslash, Semicolon,
//              Quote, Backquote, Comma, Period, Slash, Numpad0-9, NumpadAdd,
//              NumpadSubtract, NumpadMultiply, NumpadDivide, NumpadDecimal,
//              NumpadEnter, PrintScreen, ScrollLock, Pause, ContextMenu,
//              Convert, NonConvert, KanaMode
// Exactly one key: "Ctrl+Shift" and "Ctrl+A+B" are not accelerators. A text
// is a valid hotkey exactly when parse_accelerator accepts it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace parlowen::hotkey {

// Modifier bits of a Shortcut.
inline constexpr std::uint8_t kModCtrl = 1;
inline constexpr std::uint8_t kModAlt = 2;
inline constexpr std::uint8_t kModShift = 4;
inline constexpr std::uint8_t kModSuper = 8;

// The key of a shortcut, named after the W3C KeyboardEvent code of its key.
// Letters, digits, function keys and numpad digits are contiguous runs.
enum class Key : std::uint8_t {
  A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  Digit0, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  F13, F14, F15, F16, F17, F18, F19, F20, F21, F22, F23, F24,
  Numpad0, Numpad1, Numpad2, Numpad3, Numpad4, Numpad5, Numpad6, Numpad7, Numpad8, Numpad9,
  Space, Enter, Tab, Escape, Backspace, Delete, Insert, Home, End, PageUp, PageDown,
  ArrowUp, ArrowDown, ArrowLeft, ArrowRight,
  Minus, Equal, BracketLeft, BracketRight, Backslash, Semicolon, Quote, Backquote,
  Comma, Period, Slash,
  NumpadAdd, NumpadSubtract, NumpadMultiply, NumpadDivide, NumpadDecimal, NumpadEnter,
  PrintScreen, ScrollLock, Pause, ContextMenu,
  Convert, NonConvert, KanaMode,
};
inline constexpr int kKeyCount = static_cast<int>(Key::KanaMode) + 1;

// A parsed accelerator: a set of modifier bits and one key. Two shortcuts are
// the same hotkey exactly when they compare equal, whatever their texts.
struct Shortcut {
  std::uint8_t modifiers = 0;
  Key key = Key::Space;
  bool operator==(const Shortcut&) const = default;
};

// The shortcut `text` names, or nullopt when it is not an accelerator.
// Example: parse_accelerator("shift+ctrl+space") == Shortcut{kModCtrl | kModShift, Key::Space}
[[nodiscard]] std::optional<Shortcut> parse_accelerator(std::string_view text);

// The canonical text of `shortcut`: modifiers in the order Ctrl, Alt, Shift,
// Super, then the key's short name ("A", "7", "F5", "Space").
[[nodiscard]] std::string accelerator_text(const Shortcut& shortcut);

// The default hotkey's text.
inline constexpr std::string_view kDefaultHotkey = "Ctrl+Shift+Space";

// `text` itself when it parses, else kDefaultHotkey. Never fails.
[[nodiscard]] std::string normalize_hotkey(std::string_view text);

// The shortcut of the `hotkey` setting: normalise it, log one line quoting the
// setting when it had to fall back to the default, and parse the result.
[[nodiscard]] Shortcut hotkey_from_settings(std::string_view settings_text);

// A key combination the settings page captured.
struct KeyPress {
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool meta = false;
  std::string code;  // W3C KeyboardEvent code, e.g. "KeyA", "Digit1", "F5"
};

// Why a KeyPress cannot be a hotkey, in the order the checks run.
enum class KeyPressCode : std::uint8_t {
  ModifierOnly = 0,
  NeedsModifier = 1,
  Unsupported = 2,
  Reserved = 3,
};
// The code's text, which the page command answers as its error code:
// "modifier-only", "needs-modifier", "unsupported", "reserved".
[[nodiscard]] std::string_view display_text(KeyPressCode code);

// The accelerator text of `press` ("Ctrl+Shift+K"), or why it is refused.
// Pure; any thread.
[[nodiscard]] std::expected<std::string, KeyPressCode> accelerator_from_key_press(const KeyPress& press);

}  // namespace parlowen::hotkey
