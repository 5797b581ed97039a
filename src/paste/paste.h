#pragma once
// The paste sequences: put the dictated text into the window in front through
// the clipboard and give the user's clipboard back afterwards, refusing when
// the target is no longer in front or modifier keys are held.
//
// Threads: the sequences run on the calling thread (the paste job or the
// re-paste job) and block it: up to 1 s for held modifiers, 200 ms to 1 s
// after Ctrl+V, and up to 500 ms for a re-paste's window to come forward.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "paste/paste_backend.h"

namespace parlowen::paste {

// How a sequence that did not fail ended.
enum class PasteCode : std::uint8_t {
  Pasted = 0,            // Ctrl+V was sent and the clipboard restored
  TargetNotInFront = 1,  // no target, or it is not (or no longer) in front; nothing pasted
  EmptyText = 2,         // nothing to paste; nothing done
  ModifiersHeld = 3,     // modifier keys were still held; nothing pasted
  WindowGone = 4,        // re-paste: the window is gone or does not come to the front
};

struct PasteError {
  enum class Kind {
    Clipboard,  // the clipboard could not be used; `detail` says why
    Send,       // Ctrl+V could not be sent; `detail` says why
    Abnormal,   // the sequence broke down (reported by the paste job)
  };
  Kind kind = Kind::Abnormal;
  std::string detail;
  friend bool operator==(const PasteError&, const PasteError&) = default;
};

// "クリップボードを操作できません: {detail}", "Ctrl+V を送れません: {detail}" or
// "貼り付けの処理が異常終了しました".
[[nodiscard]] std::string display_text(const PasteError& error);

using PasteResult = std::expected<PasteCode, PasteError>;

// Pastes `text` into `target` when it is the window in front: saves the
// clipboard, puts the text on it (kept out of clipboard histories), waits for
// modifier keys to be released, checks the target and the modifiers again,
// sends Ctrl+V, waits for the target to fetch the text, and restores the
// clipboard. Every path that put the text on the clipboard restores it (or
// empties it when nothing was saved); a failed restore is only logged.
[[nodiscard]] PasteResult paste_with_clipboard(PasteBackend& backend, std::optional<WindowHandle> target,
                                               std::string_view text);

// Pastes `text` again into `window`: brings it to the front (restoring it when
// minimised), waits up to 500 ms for it to get there, then pastes as above.
// WindowGone when the window no longer exists or does not come forward.
[[nodiscard]] PasteResult repaste_with_clipboard(PasteBackend& backend, WindowHandle window, std::string_view text);

// Waits until no paste sequence holds the dictated text on the clipboard (each
// gives the user's clipboard back as it ends), at most `limit`; false when one
// still held it then. A planned exit calls it before the clipboard's content
// goes to a clipboard manager, so the manager keeps the user's content, not
// the dictation. Any thread but one running a paste sequence.
[[nodiscard]] bool wait_until_clipboard_given_back(std::chrono::milliseconds limit);

// Restores `saved`, or empties the clipboard when nothing was saved, so the
// dictated text never stays behind. A failure is logged as
// "クリップボードを復元できません: {}" and otherwise ignored.
void restore_or_empty_clipboard(PasteBackend& backend, const std::vector<ClipboardEntry>& saved);

}  // namespace parlowen::paste
