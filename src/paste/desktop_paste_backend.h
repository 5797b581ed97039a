#pragma once
// The PasteBackend of a desktop, built from the seams the platform provides:
// its window system, its clipboard and its synthetic keys, with time from a
// Clock. The platform-neutral parts of pasting live here: the clipboard save
// with its log line, the 1 s wait for modifiers, Ctrl+V with the release of
// stuck keys, and the wait for the target to fetch the text.
//
// Threads: one thread at a time (the thread that pastes). The state kept
// between calls is fetch_mark_, written by send_ctrl_v and read by
// settle_after_paste on that thread.

#include <cstdint>
#include <memory>

#include "common/clock.h"
#include "common/window_system.h"
#include "paste/key_injector.h"
#include "paste/paste_backend.h"
#include "paste/system_clipboard.h"

namespace parlowen::paste {

// At most this many clipboard formats are saved; further ones are ignored.
inline constexpr std::size_t kMaxClipboardFormats = 1000;

class DesktopPasteBackend : public PasteBackend {
 public:
  // The parts must outlive the backend.
  DesktopPasteBackend(WindowSystem& windows, SystemClipboard& clipboard, KeyInjector& keys, Clock& clock)
      : windows_(windows), clipboard_(clipboard), keys_(keys), clock_(clock) {}

  std::optional<WindowHandle> foreground_window() override;
  bool is_window(WindowHandle window) override;
  void activate_window(WindowHandle window) override;
  // Sleeps 50 ms.
  void settle_after_activate() override;
  // Logs "クリップボードを退避: 控えた形式 {}・飛ばした形式 {}・合計 {} バイト・{} ms" with the
  // snapshot's counts; the entries also carry the markers the snapshot left
  // out (SystemClipboard::markers_left_out), which the counts do not.
  std::expected<std::vector<ClipboardEntry>, std::string> save_clipboard() override;
  std::expected<void, std::string> set_clipboard_text(std::string_view text, bool mark_history,
                                                      bool mark_cloud) override;
  std::expected<void, std::string> restore_clipboard(const std::vector<ClipboardEntry>& entries, bool mark_history,
                                                     bool mark_cloud) override;
  std::expected<void, std::string> empty_clipboard() override;
  // Checks every 10 ms; returns when no modifier is held or after 1 s.
  void wait_modifiers_released() override;
  bool any_modifier_down() override;
  // Ctrl down, V down, V up, Ctrl up. When an event does not get through the
  // rest are not sent, and every key that went down is released again; the
  // error is "4 件中 {sent} 件しか送れませんでした".
  std::expected<void, SendError> send_ctrl_v() override;
  // Waits 200 ms, and longer until another program has fetched the clipboard
  // since the last send_ctrl_v, at most 1 s in all. Restoring the clipboard
  // before the target fetched the text would paste the user's old content.
  void settle_after_paste() override;

 private:
  WindowSystem& windows_;
  SystemClipboard& clipboard_;
  KeyInjector& keys_;
  Clock& clock_;
  std::uint64_t fetch_mark_ = 0;  // clipboard_.fetch_count() when Ctrl+V was sent
};

}  // namespace parlowen::paste
