#pragma once
// The platform seam of the paste sequences: twelve operations on windows,
// the clipboard and synthetic keys, in the order the sequences use them.
// The sequences (paste/paste.h) hold the backend by reference so that they
// run against a test double as well as against the desktop.
//
// Threads: one paste runs at a time, on the thread that pastes; a backend is
// called from one thread at a time.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/window_system.h"
#include "paste/clipboard.h"

namespace parlowen::paste {

// A Ctrl+V that did not get through. `v_went_down` tells whether the V
// key-down reached the desktop: the target may then paste even though the
// whole sequence failed, so the clipboard must stay as it is a little longer.
struct SendError {
  std::string text;
  bool v_went_down = false;
  friend bool operator==(const SendError&, const SendError&) = default;
};

class PasteBackend {
 public:
  virtual ~PasteBackend() = default;

  // 1. The window in front; nullopt when there is none.
  [[nodiscard]] virtual std::optional<WindowHandle> foreground_window() = 0;
  // 2. Whether `window` still exists.
  [[nodiscard]] virtual bool is_window(WindowHandle window) = 0;
  // 3. Restores `window` when it is minimised and asks for it to come to the front.
  virtual void activate_window(WindowHandle window) = 0;
  // 4. Gives an activation time to take effect (50 ms).
  virtual void settle_after_activate() = 0;
  // 5. Copies what the clipboard holds; an error text when nothing could be
  //    copied or the clipboard could not be read.
  [[nodiscard]] virtual std::expected<std::vector<ClipboardEntry>, std::string> save_clipboard() = 0;
  // 6. Puts `text` (UTF-8) on the clipboard, with the markers asked for; a
  //    failed write leaves the clipboard empty.
  [[nodiscard]] virtual std::expected<void, std::string> set_clipboard_text(std::string_view text, bool mark_history,
                                                                          bool mark_cloud) = 0;
  // 7. Puts saved entries back; what could be written stays even on failure.
  [[nodiscard]] virtual std::expected<void, std::string> restore_clipboard(const std::vector<ClipboardEntry>& entries,
                                                                         bool mark_history, bool mark_cloud) = 0;
  // 8. Empties the clipboard.
  [[nodiscard]] virtual std::expected<void, std::string> empty_clipboard() = 0;
  // 9. Waits until no modifier key is held, at most 1 s.
  virtual void wait_modifiers_released() = 0;
  // 10. Whether Ctrl, Shift, Alt or Super is held now.
  [[nodiscard]] virtual bool any_modifier_down() = 0;
  // 11. Sends Ctrl+V as synthetic key events. On a partial send every key
  //     that went down has been released again before this returns.
  [[nodiscard]] virtual std::expected<void, SendError> send_ctrl_v() = 0;
  // 12. Gives the target time to fetch the pasted text before the clipboard
  //     changes again.
  virtual void settle_after_paste() = 0;
};

}  // namespace parlowen::paste
