// Display texts of the global-shortcut service's errors.
#include "hotkey/global_shortcuts.h"

#include <utility>

namespace parlowen::hotkey {

// Maps each of the four ShortcutError values to a string literal, so the returned view never
// dangles; another value would reach std::unreachable, which is undefined behaviour.
std::string_view display_text(ShortcutError e) {
  switch (e) {
    case ShortcutError::HeldByOther: return "ほかのプログラムがこのキーの組み合わせを使っています";
    case ShortcutError::KeyNotMapped: return "このキーはキーボードの配列にありません";
    case ShortcutError::NotRegistered: return "このキーの組み合わせは登録されていません";
    case ShortcutError::Disconnected: return "デスクトップとの接続が切れています";
  }
  std::unreachable();
}

}  // namespace parlowen::hotkey
