#include "home/store_access.h"

#include <utility>

namespace parlowen::home {

std::string_view hotkey_mode_text(HotkeyMode mode) noexcept {
  switch (mode) {
    case HotkeyMode::Toggle: return "toggle";
    case HotkeyMode::Hold: return "hold";
  }
  std::unreachable();
}

}  // namespace parlowen::home
