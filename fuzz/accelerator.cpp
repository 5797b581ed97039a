// The hotkey text from the settings file or the page, and the key press the
// settings page records (first byte: Ctrl, Alt, Shift, Meta bits; the rest:
// the key's code). Every accepted text names a shortcut whose canonical
// text parses back to it.
#include "fuzz_input.h"
#include "hotkey/accelerator.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace parlowen::hotkey;
  const auto text = parlowen::fuzz::as_text(data, size);
  if (const auto shortcut = parse_accelerator(text)) {
    const auto again = parse_accelerator(accelerator_text(*shortcut));
    FUZZ_CHECK(again.has_value() && *again == *shortcut);
  }
  FUZZ_CHECK(parse_accelerator(normalize_hotkey(text)).has_value());

  if (size == 0) return 0;
  KeyPress press{.ctrl = (data[0] & 1) != 0,
                 .alt = (data[0] & 2) != 0,
                 .shift = (data[0] & 4) != 0,
                 .meta = (data[0] & 8) != 0,
                 .code = std::string(text.substr(1))};
  if (const auto accelerator = accelerator_from_key_press(press))
    FUZZ_CHECK(parse_accelerator(*accelerator).has_value());
  return 0;
}
