// The desktop paste backend over the window, clipboard and key seams.
#include "paste/desktop_paste_backend.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "common/log.h"
#include "common/trace.h"

namespace parlowen::paste {
namespace {

// Carries out the single steps of a paste over the window, clipboard, key and clock seams; their
// order is up to the caller. The entries from save_clipboard are what restore_clipboard later
// writes back, and both it and set_clipboard_text go through write_clipboard. send_ctrl_v notes
// the clipboard's fetch count and settle_after_paste waits for it to change, so the second belongs
// directly after the first. The waits end at a fixed limit without reporting that they ran out.
constexpr Millis kActivateSettle{50};
constexpr Millis kModifierWaitLimit{1000};
constexpr Millis kModifierPoll{10};
constexpr Millis kPasteSettle{200};
// Counted from the start of settle_after_paste, so it includes kPasteSettle and leaves at most 800
// ms for polling.
constexpr Millis kFetchWaitLimit{1000};
constexpr Millis kFetchPoll{10};

}  // namespace

std::optional<WindowHandle> DesktopPasteBackend::foreground_window() {
  const WindowHandle window = windows_.foreground_window();
  if (window == kNoWindow) return std::nullopt;
  return window;
}

bool DesktopPasteBackend::is_window(WindowHandle window) { return windows_.window_exists(window); }

void DesktopPasteBackend::activate_window(WindowHandle window) { windows_.activate_window(window); }

void DesktopPasteBackend::settle_after_activate() {
  clock_.sleep_for(kActivateSettle);
  trace_step("activation-settled");
}

std::expected<std::vector<ClipboardEntry>, std::string> DesktopPasteBackend::save_clipboard() {
  const SteadyTime start = clock_.now();
  auto formats = clipboard_.open_and_list_formats();
  if (!formats) return std::unexpected(std::move(formats.error()));
  // Cut before the snapshot, so markers_left_out below also sees only the formats that were kept.
  if (formats->size() > kMaxClipboardFormats) formats->resize(kMaxClipboardFormats);
  auto snapshot = snapshot_clipboard(*formats, clipboard_.reader());
  // Closed before the result is looked at, so a failed snapshot does not leave the clipboard open.
  clipboard_.close_reading();
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  const auto ms = std::chrono::duration_cast<Millis>(clock_.now() - start).count();
  log_fmt("クリップボードを退避: 控えた形式 {}・飛ばした形式 {}・合計 {} バイト・{} ms", snapshot->saved,
          snapshot->skipped, snapshot->total_bytes, ms);
  trace_step("clipboard-saved");
  std::vector<ClipboardEntry> entries = std::move(snapshot->entries);
  std::ranges::move(clipboard_.markers_left_out(*formats, entries), std::back_inserter(entries));
  return entries;
}

std::expected<void, std::string> DesktopPasteBackend::set_clipboard_text(std::string_view text, bool mark_history,
                                                                         bool mark_cloud) {
  const std::vector<ClipboardEntry> entries = clipboard_.text_entries(text);
  auto written = write_clipboard(clipboard_.writer(), entries, mark_history, mark_cloud, false);
  trace_step("clipboard-set");
  return written;
}

std::expected<void, std::string> DesktopPasteBackend::restore_clipboard(const std::vector<ClipboardEntry>& entries,
                                                                        bool mark_history, bool mark_cloud) {
  // Unlike the dictated text, a partial restore is kept: some of the saved formats are worth more
  // than an empty clipboard.
  return write_clipboard(clipboard_.writer(), entries, mark_history, mark_cloud, true);
}

std::expected<void, std::string> DesktopPasteBackend::empty_clipboard() {
  ClipboardWriter& writer = clipboard_.writer();
  if (auto opened = writer.open(); !opened) return std::unexpected(std::move(opened.error()));
  const bool emptied = writer.empty();
  // Closes before the result is checked, so the failing path releases the clipboard too.
  writer.close();
  if (!emptied) return std::unexpected(std::string("クリップボードを空にできません"));
  return {};
}

void DesktopPasteBackend::wait_modifiers_released() {
  const SteadyTime start = clock_.now();
  while (windows_.modifier_keys_held() && clock_.now() - start < kModifierWaitLimit) clock_.sleep_for(kModifierPoll);
  // Also traced when the limit ran out with a key still held; paste_with_clipboard therefore asks
  // any_modifier_down afterwards.
  trace_step("modifiers-released");
}

bool DesktopPasteBackend::any_modifier_down() { return windows_.modifier_keys_held(); }

std::expected<void, SendError> DesktopPasteBackend::send_ctrl_v() {
  struct Event {
    InjectedKey key;
    bool down;
  };
  constexpr Event kCtrlV[] = {
      {InjectedKey::Control, true},
      {InjectedKey::V, true},
      {InjectedKey::V, false},
      {InjectedKey::Control, false},
  };
  constexpr int kCount = static_cast<int>(std::size(kCtrlV));
  // Taken before the first key event, since the target may fetch as soon as V goes down. A later
  // mark could already include that fetch, and settle_after_paste would wait for another one.
  fetch_mark_ = clipboard_.fetch_count();
  int sent = 0;
  while (sent < kCount && keys_.inject(kCtrlV[sent].key, kCtrlV[sent].down)) ++sent;
  trace_step("keys-sent");
  if (sent == kCount) return {};

  // Release what went down, V before Ctrl, so no key stays held system-wide.
  const bool v_down = sent == 2;
  // With sent at 1 or 3 only Ctrl is still down, with 2 both keys are, and with 0 nothing needs a
  // release.
  const bool ctrl_down = sent >= 1;
  if (v_down) (void)keys_.inject(InjectedKey::V, false);
  if (ctrl_down) (void)keys_.inject(InjectedKey::Control, false);
  // The flag is also true at 3, when V is up again: the press got through, so the target may still
  // fetch the text.
  return std::unexpected(
      SendError{fmt::format("{} 件中 {} 件しか送れませんでした", kCount, sent), sent >= 2});
}

void DesktopPasteBackend::settle_after_paste() {
  const SteadyTime start = clock_.now();
  clock_.sleep_for(kPasteSettle);
  // The last sleep is cut to the time left and rounded up: 4.5 ms left becomes 5 ms, and 0.4 ms
  // becomes 1 instead of a sleep of zero.
  while (clipboard_.fetch_count() == fetch_mark_ && clock_.now() - start < kFetchWaitLimit)
    clock_.sleep_for(std::min(kFetchPoll, std::chrono::ceil<Millis>(kFetchWaitLimit - (clock_.now() - start))));
}

}  // namespace parlowen::paste
