#include "hotkey/accelerator.h"

#include <gtest/gtest.h>

#include "support/test_dir.h"

namespace parlowen::hotkey {
namespace {

struct ParseCase {
  const char* text;
  std::optional<Shortcut> want;
};
const ParseCase kParseCases[] = {
    {"Ctrl+Shift+Space", Shortcut{kModCtrl | kModShift, Key::Space}},
    {"Shift+Ctrl+Space", Shortcut{kModCtrl | kModShift, Key::Space}},  // any modifier order
    {"control+alt+shift+super+f12", Shortcut{kModCtrl | kModAlt | kModShift | kModSuper, Key::F12}},
    {" Ctrl + a ", Shortcut{kModCtrl, Key::A}},
    {"Alt+KeyA", Shortcut{kModAlt, Key::A}},
    {"Alt+Digit7", Shortcut{kModAlt, Key::Digit7}},
    {"Alt+7", Shortcut{kModAlt, Key::Digit7}},
    {"Ctrl+Numpad0", Shortcut{kModCtrl, Key::Numpad0}},
    {"Ctrl+Backquote", Shortcut{kModCtrl, Key::Backquote}},
    {"Ctrl+Up", Shortcut{kModCtrl, Key::ArrowUp}},
    {"Ctrl+ArrowUp", Shortcut{kModCtrl, Key::ArrowUp}},
    {"Alt+Convert", Shortcut{kModAlt, Key::Convert}},
    {"Escape", Shortcut{0, Key::Escape}},  // the controller's Esc shortcut
    {"", std::nullopt},
    {"Ctrl+Shift", std::nullopt},    // no key
    {"Ctrl+A+B", std::nullopt},      // two keys
    {"A+Ctrl", std::nullopt},        // key not last
    {"Ctrl+Ctrl+A", std::nullopt},   // modifier twice
    {"Ctrl++A", std::nullopt},       // empty name
    {"Ctrl+A+", std::nullopt},
    {"Ctrl+F25", std::nullopt},      // unknown key names
    {"Ctrl+IntlYen", std::nullopt},
    {"Ctrl+KeyAB", std::nullopt},
    {"Meta+A", std::nullopt},
};

TEST(ParseAccelerator, AcceptsTheGrammarAndRejectsTheRest) {
  for (const ParseCase& c : kParseCases) {
    SCOPED_TRACE(c.text);
    const auto got = parse_accelerator(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(accelerator_text(*got), accelerator_text(*c.want));
      EXPECT_TRUE(*got == *c.want);
    }
  }
}

TEST(ParseAccelerator, EveryKeyRoundTripsThroughItsText) {
  for (int i = 0; i < kKeyCount; ++i) {
    const Shortcut s{kModCtrl | kModAlt, static_cast<Key>(i)};
    const std::string text = accelerator_text(s);
    SCOPED_TRACE(text);
    const auto back = parse_accelerator(text);
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(*back == s);
  }
}

TEST(HotkeyFromSettings, FallsBackToTheDefaultWithOneLogLine) {
  {
    testing::LogCapture log;
    EXPECT_EQ(normalize_hotkey("Ctrl+Shift+Space"), "Ctrl+Shift+Space");
    EXPECT_TRUE(hotkey_from_settings("Ctrl+Shift+Space") == (Shortcut{kModCtrl | kModShift, Key::Space}));
    EXPECT_TRUE(hotkey_from_settings("alt+f5") == (Shortcut{kModAlt, Key::F5}));
    EXPECT_TRUE(log.lines().empty());
  }
  for (const char* bad : {"", "Ctrl+", "Hyper+Q"}) {
    SCOPED_TRACE(bad);
    testing::LogCapture log;
    EXPECT_EQ(normalize_hotkey(bad), "Ctrl+Shift+Space");
    EXPECT_TRUE(hotkey_from_settings(bad) == (Shortcut{kModCtrl | kModShift, Key::Space}));
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{std::string("設定のホットキーを読めないので、既定のキーを使います: ") + bad});
  }
}

struct PressCase {
  KeyPress press;
  const char* want;  // accelerator text, or the code's text
};
const PressCase kPressCases[] = {
    // Accepted, with every modifier combination's order and each kind of key name.
    {{.ctrl = true, .shift = true, .code = "KeyK"}, "Ctrl+Shift+K"},
    {{.alt = true, .code = "Digit3"}, "Alt+3"},
    {{.ctrl = true, .alt = true, .code = "Space"}, "Ctrl+Alt+Space"},
    {{.ctrl = true, .alt = true, .shift = true, .code = "F5"}, "Ctrl+Alt+Shift+F5"},
    {{.alt = true, .shift = true, .code = "KeyQ"}, "Alt+Shift+Q"},
    {{.ctrl = true, .code = "F12"}, "Ctrl+F12"},
    {{.alt = true, .code = "Space"}, "Alt+Space"},
    {{.ctrl = true, .code = "ArrowUp"}, "Ctrl+ArrowUp"},
    {{.ctrl = true, .code = "Numpad0"}, "Ctrl+Numpad0"},
    {{.ctrl = true, .code = "Backquote"}, "Ctrl+Backquote"},
    {{.ctrl = true, .shift = true, .code = "Digit1"}, "Ctrl+Shift+1"},
    {{.ctrl = true, .alt = true, .code = "KeyV"}, "Ctrl+Alt+V"},  // not reserved
    {{.ctrl = true, .alt = true, .code = "KeyC"}, "Ctrl+Alt+C"},
    {{.alt = true, .code = "NonConvert"}, "Alt+NonConvert"},
    // Checks in order: a modifier code wins over meta and missing modifiers.
    {{.ctrl = true, .code = "ShiftLeft"}, "modifier-only"},
    {{.ctrl = true, .meta = true, .code = "ControlLeft"}, "modifier-only"},
    {{.code = "OSRight"}, "modifier-only"},
    {{.ctrl = true, .meta = true, .code = "KeyA"}, "unsupported"},
    {{.ctrl = true, .code = "Escape"}, "unsupported"},
    {{.code = "Escape"}, "unsupported"},  // Escape is checked before the modifiers
    {{.shift = true, .code = "KeyA"}, "needs-modifier"},
    {{.code = "F5"}, "needs-modifier"},
    {{.ctrl = true, .code = "IntlYen"}, "unsupported"},  // unknown to the grammar
    {{.ctrl = true, .code = "Lang1"}, "unsupported"},
    {{.ctrl = true, .code = "KeyAB"}, "unsupported"},  // only Key+one character is shortened
    // Codes are read as the hotkey service reads them: in any case, one key
    // only, never a modifier of their own.
    {{.ctrl = true, .code = "c"}, "reserved"},
    {{.ctrl = true, .code = "keyc"}, "reserved"},
    {{.ctrl = true, .shift = true, .code = "keyz"}, "reserved"},
    {{.ctrl = true, .alt = true, .code = "space"}, "Ctrl+Alt+Space"},
    {{.ctrl = true, .code = "escape"}, "unsupported"},
    {{.ctrl = true, .code = "Super+A"}, "unsupported"},
    {{.ctrl = true, .code = "Shift+Z"}, "unsupported"},
    {{.ctrl = true, .code = "A+B"}, "unsupported"},
    // Reserved: the whole combination.
    {{.ctrl = true, .code = "KeyC"}, "reserved"},
    {{.ctrl = true, .code = "KeyV"}, "reserved"},
    {{.ctrl = true, .code = "KeyX"}, "reserved"},
    {{.ctrl = true, .code = "KeyZ"}, "reserved"},
    {{.ctrl = true, .code = "KeyY"}, "reserved"},
    {{.ctrl = true, .code = "KeyA"}, "reserved"},
    {{.ctrl = true, .code = "KeyS"}, "reserved"},
    {{.ctrl = true, .code = "KeyF"}, "reserved"},
    {{.ctrl = true, .code = "KeyP"}, "reserved"},
    {{.ctrl = true, .code = "KeyW"}, "reserved"},
    {{.ctrl = true, .code = "KeyT"}, "reserved"},
    {{.ctrl = true, .code = "KeyN"}, "reserved"},
    {{.alt = true, .code = "F4"}, "reserved"},
    {{.alt = true, .code = "Tab"}, "reserved"},
    {{.ctrl = true, .code = "Tab"}, "reserved"},
    {{.ctrl = true, .shift = true, .code = "KeyZ"}, "reserved"},
    {{.ctrl = true, .shift = true, .code = "KeyV"}, "reserved"},
    {{.alt = true, .shift = true, .code = "Tab"}, "reserved"},
    {{.ctrl = true, .shift = true, .code = "Tab"}, "reserved"},
};

TEST(AcceleratorFromKeyPress, BuildsTextOrAnswersTheFirstCodeThatApplies) {
  for (const PressCase& c : kPressCases) {
    SCOPED_TRACE(c.press.code + " -> " + c.want);
    const auto got = accelerator_from_key_press(c.press);
    EXPECT_EQ(got ? *got : std::string(display_text(got.error())), c.want);
  }
}

TEST(AcceleratorFromKeyPress, EveryModifierCodeIsModifierOnly) {
  for (const char* code : {"ControlLeft", "ControlRight", "ShiftLeft", "ShiftRight", "AltLeft", "AltRight",
                           "MetaLeft", "MetaRight", "OSLeft", "OSRight"}) {
    SCOPED_TRACE(code);
    const auto got = accelerator_from_key_press({.ctrl = true, .alt = true, .code = code});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), KeyPressCode::ModifierOnly);
  }
}

}  // namespace
}  // namespace parlowen::hotkey
