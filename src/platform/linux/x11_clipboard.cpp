// The X11 clipboard behind the SystemClipboard seam: a SelectionReader for
// saving the user's clipboard and a SelectionOwner for what the program puts
// there. "Formats" are target atoms; a Windows-style clipboard history
// marker becomes the x-kde-passwordManagerHint target, which clipboard
// managers honour; X11 has no cloud clipboard, so that marker writes nothing.
//
// What the program restored for the user lives in this process: at a planned
// exit (the exit hooks) the content goes to the clipboard manager, if one runs,
// unless it came with the password-manager hint of the program it was copied
// from. The hint marks the content by being among its targets, whatever its
// value: an empty hint, or one its owner will not give, marks it too.
//
// Threads: reading and writing on the thread that pastes (one paste at a
// time); fetch_count() from any thread; the hand-over on the exiting thread.
// The owner's own thread serves.
#include <algorithm>
#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "common/exit_hooks.h"
#include "common/log.h"
#include "paste/paste.h"
#include "platform/linux/paste_factories.h"
#include "platform/linux/x11_clipboard_owner.h"
#include "platform/linux/x11_clipboard_reader.h"

namespace parlowen::platform_linux {
namespace {

using Item = SelectionOwner::Item;

// How long an exit waits for the clipboard manager to take the content.
constexpr std::chrono::seconds kHandOverLimit{5};

// How long an exit waits for a paste in progress to give the user's clipboard
// back: the wait for held modifiers and the target's fetch, with room to spare.
constexpr std::chrono::seconds kPasteEndLimit{3};

// Offers the content `owner` serves to the clipboard manager and logs how it
// went. A paste in progress first ends and gives the user's clipboard back,
// so the manager keeps the user's content rather than the dictated text.
void hand_over_at_exit(SelectionOwner& owner) {
  if (!paste::wait_until_clipboard_given_back(kPasteEndLimit))
    log_fmt("貼り付けが {} 秒のうちに終わらないため、クリップボードを戻さずに終了します", kPasteEndLimit.count());
  using enum SelectionOwner::HandOver;
  switch (owner.hand_over_to_manager(kHandOverLimit)) {
    case NothingToKeep:
      return;
    case Withheld:
      log_line("コピーされた内容が秘密の印を持つため、終了時にクリップボードマネージャーへ渡しません");
      return;
    case NoManager:
      log_line("クリップボードマネージャーが動いていないので、クリップボードの内容は終了とともに消えます");
      return;
    case Saved:
      log_line("クリップボードの内容をクリップボードマネージャーに預けました");
      return;
    case Refused:
      log_line("クリップボードマネージャーがクリップボードの内容を預かりませんでした");
      return;
    case NoAnswer:
      log_fmt("クリップボードマネージャーが {} 秒のうちに応えませんでした", kHandOverLimit.count());
      return;
  }
}

// The password-manager hint as the program serves it: "secret", which
// clipboard managers honour by keeping nothing of the content.
paste::ClipboardEntry secret_hint(xcb_atom_t hint) {
  constexpr std::string_view kSecret = "secret";
  return {{kSecret.begin(), kSecret.end()}, hint, {hint, 8}};
}

class X11ClipboardWriter final : public paste::ClipboardWriter {
 public:
  X11ClipboardWriter(SelectionReader& reader, SelectionOwner& owner) : reader_(reader), owner_(owner) {}

  // X11 has nothing to open: a lost connection shows when the clipboard
  // cannot be taken ("クリップボードを空にできません").
  std::expected<void, std::string> open() override {
    owner_.begin_write();
    marking_ = false;
    return {};
  }
  bool empty() override { return !reader_.broken() && owner_.take_ownership(reader_.server_time()); }
  std::expected<void, std::string> set_format(const paste::ClipboardEntry& entry) override {
    const std::uint8_t bits = entry.label.item_bits;
    if (entry.format == XCB_ATOM_NONE || (bits != 8 && bits != 16 && bits != 32) || entry.bytes.size() % (bits / 8) != 0)
      return std::unexpected(fmt::format("形式 {} を置けません", entry.format));
    const xcb_atom_t type = entry.label.type == 0 ? entry.format : entry.label.type;
    const bool hint = entry.format == reader_.atoms().password_hint;
    owner_.stage(Item{entry.format, type, bits, std::make_shared<const std::vector<std::uint8_t>>(entry.bytes), !hint,
                      hint && !marking_});
    return {};
  }
  std::optional<std::vector<paste::ClipboardEntry>> marker_entries(paste::ClipboardMarker marker) override {
    marking_ = true;  // what is set from now on are our markers, not the content's
    if (marker == paste::ClipboardMarker::ExcludeFromCloud) return std::vector<paste::ClipboardEntry>{};
    const xcb_atom_t hint = reader_.atoms().password_hint;
    if (hint == XCB_ATOM_NONE) return std::nullopt;
    return std::vector<paste::ClipboardEntry>{secret_hint(hint)};
  }
  void close() override { owner_.end_write(); }

 private:
  SelectionReader& reader_;
  SelectionOwner& owner_;
  // write_clipboard sets the content's entries first, then the markers: a
  // hint set before marker_entries() came with the content.
  bool marking_ = false;
};

class X11Clipboard final : public paste::SystemClipboard {
 public:
  X11Clipboard(std::unique_ptr<SelectionReader> reader, std::unique_ptr<SelectionOwner> owner)
      : reader_(std::move(reader)),
        owner_(std::move(owner)),
        writer_(*reader_, *owner_),
        exit_hook_(add_exit_hook([owner = owner_.get()] { hand_over_at_exit(*owner); })) {}
  ~X11Clipboard() override { remove_exit_hook(exit_hook_); }
  X11Clipboard(const X11Clipboard&) = delete;
  X11Clipboard& operator=(const X11Clipboard&) = delete;

  std::expected<std::vector<paste::ClipboardFormat>, std::string> open_and_list_formats() override {
    auto targets = reader_->list_targets();
    if (!targets) return std::unexpected(std::move(targets.error()));
    // Saving what we serve ourselves (the content we gave back at the last
    // paste): the hint we added then is ours, not the content's, and the
    // restore adds it again. Taken for the content's, it would withhold the
    // user's clipboard from the manager at exit. The clipboard is still ours
    // after the listing only if the listing was answered by us: nobody else
    // can hand it back to us.
    if (reader_->clipboard_owner() == owner_->window() && owner_->carries_own_hint())
      std::erase(*targets, reader_->atoms().password_hint);
    return std::vector<paste::ClipboardFormat>(targets->begin(), targets->end());
  }
  paste::ClipboardFormatReader& reader() override { return *reader_; }
  void close_reading() override { reader_->finish(); }
  // A hint the listing still names is the content's (ours was taken off the
  // listing). Whatever its value, even none the snapshot could keep, the
  // content is a secret: restored, it comes with the hint as the content's
  // own, so that no clipboard manager keeps it, meanwhile or at exit.
  std::vector<paste::ClipboardEntry> markers_left_out(std::span<const paste::ClipboardFormat> listed,
                                                      std::span<const paste::ClipboardEntry> saved) override {
    const xcb_atom_t hint = reader_->atoms().password_hint;
    if (saved.empty() || std::ranges::find(listed, hint) == listed.end() ||
        std::ranges::find(saved, hint, &paste::ClipboardEntry::format) != saved.end())
      return {};
    return {secret_hint(hint)};
  }
  paste::ClipboardWriter& writer() override { return writer_; }

  // UTF8_STRING, text/plain;charset=utf-8 and TEXT carry the UTF-8 bytes;
  // STRING (Latin-1) only when the text is ASCII, which reads the same.
  std::vector<paste::ClipboardEntry> text_entries(std::string_view text) override {
    const SelectionAtoms& a = reader_->atoms();
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    std::vector<paste::ClipboardEntry> entries{
        {bytes, a.utf8_string, {a.utf8_string, 8}},
        {bytes, a.text_plain_utf8, {a.text_plain_utf8, 8}},
        {bytes, a.text, {a.utf8_string, 8}},
    };
    if (std::ranges::all_of(bytes, [](std::uint8_t b) { return b < 0x80; }))
      entries.push_back({bytes, XCB_ATOM_STRING, {XCB_ATOM_STRING, 8}});
    return entries;
  }
  std::uint64_t fetch_count() override { return owner_->fetch_count(); }

 private:
  std::unique_ptr<SelectionReader> reader_;
  std::unique_ptr<SelectionOwner> owner_;
  X11ClipboardWriter writer_;
  const ExitHookId exit_hook_;
};

}  // namespace

std::expected<std::unique_ptr<paste::SystemClipboard>, DisplayError> make_x11_clipboard() {
  auto reader = SelectionReader::create();
  if (!reader) return std::unexpected(DisplayError::Unreachable);
  auto owner = SelectionOwner::create(reader->atoms());
  if (!owner) return std::unexpected(DisplayError::Unreachable);
  return std::make_unique<X11Clipboard>(std::move(reader), std::move(owner));
}

}  // namespace parlowen::platform_linux
