// The paste and re-paste sequences over a PasteBackend.
#include "paste/paste.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "common/log.h"

namespace parlowen::paste {

std::string display_text(const PasteError& error) {
  switch (error.kind) {
    case PasteError::Kind::Clipboard: return fmt::format("クリップボードを操作できません: {}", error.detail);
    case PasteError::Kind::Send: return fmt::format("Ctrl+V を送れません: {}", error.detail);
    case PasteError::Kind::Abnormal: return "貼り付けの処理が異常終了しました";
  }
  std::unreachable();
}

void restore_or_empty_clipboard(PasteBackend& backend, const std::vector<ClipboardEntry>& saved) {
  const std::expected<void, std::string> done =
      saved.empty() ? backend.empty_clipboard() : backend.restore_clipboard(saved, true, true);
  if (!done) log_fmt("クリップボードを復元できません: {}", done.error());
}

namespace {

// The paste sequences between saving the user's clipboard and giving it
// back. Guarded by g_holding_mutex; g_given_back is notified at each give-back.
std::mutex g_holding_mutex;
std::condition_variable g_given_back;
int g_holding = 0;

// A paste sequence from before it saves the user's clipboard until after it
// gave it back (when it leaves the sequence's scope, last).
class HoldingClipboard {
 public:
  HoldingClipboard() {
    const std::lock_guard lock(g_holding_mutex);
    ++g_holding;
  }
  ~HoldingClipboard() {
    {
      const std::lock_guard lock(g_holding_mutex);
      --g_holding;
    }
    g_given_back.notify_all();
  }
  HoldingClipboard(const HoldingClipboard&) = delete;
  HoldingClipboard& operator=(const HoldingClipboard&) = delete;
};

// Gives the user's clipboard back when the paste leaves its scope, whichever
// way it leaves: a return, or a fault thrown by the backend after the
// dictated text was put on the clipboard.
class ClipboardGiveBack {
 public:
  ClipboardGiveBack(PasteBackend& backend, const std::vector<ClipboardEntry>& saved)
      : backend_(backend), saved_(saved) {}
  ~ClipboardGiveBack() {
    try {
      restore_or_empty_clipboard(backend_, saved_);
    } catch (const std::exception& e) {
      log_fmt("クリップボードを復元できません: {}", e.what());
    } catch (...) {
      log_line("クリップボードを復元できません: 原因のわからない例外");
    }
  }
  ClipboardGiveBack(const ClipboardGiveBack&) = delete;
  ClipboardGiveBack& operator=(const ClipboardGiveBack&) = delete;

 private:
  PasteBackend& backend_;
  const std::vector<ClipboardEntry>& saved_;
};

}  // namespace

bool wait_until_clipboard_given_back(std::chrono::milliseconds limit) {
  std::unique_lock lock(g_holding_mutex);
  return g_given_back.wait_for(lock, limit, [] { return g_holding == 0; });
}

PasteResult paste_with_clipboard(PasteBackend& backend, std::optional<WindowHandle> target, std::string_view text) {
  if (text.empty()) return PasteCode::EmptyText;
  const std::optional<WindowHandle> front = backend.foreground_window();
  if (!target || !front || *front != *target) return PasteCode::TargetNotInFront;

  const HoldingClipboard holding;
  auto saved = backend.save_clipboard();
  if (!saved) return std::unexpected(PasteError{PasteError::Kind::Clipboard, std::move(saved.error())});

  // From here on every way out gives the clipboard back (a failed set has
  // left it empty, which the give-back mends too).
  const ClipboardGiveBack give_back(backend, *saved);
  if (auto set = backend.set_clipboard_text(text, true, true); !set)
    return std::unexpected(PasteError{PasteError::Kind::Clipboard, std::move(set.error())});

  backend.wait_modifiers_released();
  if (backend.foreground_window() != target) return PasteCode::TargetNotInFront;
  if (backend.any_modifier_down()) return PasteCode::ModifiersHeld;

  if (auto sent = backend.send_ctrl_v(); !sent) {
    // When V went down the target may be pasting right now: give it the
    // same time to fetch the text as after a whole Ctrl+V, so it never
    // pastes the user's old clipboard instead.
    if (sent.error().v_went_down) backend.settle_after_paste();
    return std::unexpected(PasteError{PasteError::Kind::Send, std::move(sent.error().text)});
  }
  backend.settle_after_paste();
  return PasteCode::Pasted;
}

PasteResult repaste_with_clipboard(PasteBackend& backend, WindowHandle window, std::string_view text) {
  if (text.empty()) return PasteCode::EmptyText;
  if (!backend.is_window(window)) return PasteCode::WindowGone;
  backend.activate_window(window);
  constexpr int kMoreChecks = 10;  // 11 checks with 10 waits of 50 ms between them
  bool in_front = backend.foreground_window() == window;
  for (int i = 0; i < kMoreChecks && !in_front; ++i) {
    backend.settle_after_activate();
    in_front = backend.foreground_window() == window;
  }
  if (!in_front) return PasteCode::WindowGone;
  return paste_with_clipboard(backend, window, text);
}

}  // namespace parlowen::paste
