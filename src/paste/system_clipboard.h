#pragma once
// The desktop's clipboard as the desktop paste backend sees it: list the
// formats on it, read them one by one, write a whole new content, and learn
// when another program has fetched what this program put there.
//
// Threads: the reading and writing operations are called by the thread that
// pastes, one at a time; fetch_count() from any thread.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "paste/clipboard.h"

namespace parlowen::paste {

class SystemClipboard {
 public:
  virtual ~SystemClipboard() = default;

  // Opens the clipboard for reading and lists its formats in the order the
  // clipboard gives them; an empty clipboard gives an empty list. The error
  // text says why the clipboard could not be opened or listed (it is then
  // closed again). After a success the caller reads through reader() and
  // ends with close_reading().
  [[nodiscard]] virtual std::expected<std::vector<ClipboardFormat>, std::string> open_and_list_formats() = 0;
  [[nodiscard]] virtual ClipboardFormatReader& reader() = 0;
  virtual void close_reading() = 0;

  // The entries a snapshot of `listed` must carry besides `saved` (what
  // snapshot_clipboard kept) to be restored as what it was. A marker marks
  // the content by being listed, whatever its value: when its value was
  // empty, or its owner would not give it, the snapshot kept nothing of it,
  // and the restore must still put it back. None when `saved` is empty.
  [[nodiscard]] virtual std::vector<ClipboardEntry> markers_left_out(std::span<const ClipboardFormat> listed,
                                                                     std::span<const ClipboardEntry> saved) = 0;

  // The writer of the whole clipboard (see write_clipboard).
  [[nodiscard]] virtual ClipboardWriter& writer() = 0;

  // `text` (UTF-8) as the entries of this desktop's text formats.
  [[nodiscard]] virtual std::vector<ClipboardEntry> text_entries(std::string_view text) = 0;

  // How many times other programs have fetched data this program put on the
  // clipboard, counted from the program's start; it only grows. Any thread.
  [[nodiscard]] virtual std::uint64_t fetch_count() = 0;
};

}  // namespace parlowen::paste
