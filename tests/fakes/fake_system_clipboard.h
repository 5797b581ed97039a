#pragma once
// A desktop clipboard in memory: `content` is what the clipboard holds, read
// through the FakeClipboardFormatReader `reader_` (filled from `content` when
// the clipboard is opened) and written through the FakeClipboardWriter
// `writer_`, whose content is the clipboard. Text is one format, kTextFormat.
// `fetches` is what fetch_count() answers; `on_fetch_poll` runs at each call.

#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "fakes/fake_clipboard_format_reader.h"
#include "fakes/fake_clipboard_writer.h"
#include "paste/system_clipboard.h"

namespace parlowen::testing {

class FakeSystemClipboard final : public paste::SystemClipboard {
 public:
  static constexpr paste::ClipboardFormat kTextFormat = 13;

  std::expected<std::vector<paste::ClipboardFormat>, std::string> open_and_list_formats() override {
    if (list_error) return std::unexpected(*list_error);
    reading = true;
    std::vector<paste::ClipboardFormat> list;
    reader_.formats.clear();
    for (const paste::ClipboardEntry& e : writer_.content) {
      list.push_back(e.format);
      reader_.formats[e.format] = {e.bytes.size(), e.bytes, 0, false, e.label};
    }
    for (paste::ClipboardFormat extra : unreadable_formats) list.push_back(extra);
    return list;
  }
  paste::ClipboardFormatReader& reader() override { return reader_; }
  void close_reading() override { reading = false; }
  std::vector<paste::ClipboardEntry> markers_left_out(std::span<const paste::ClipboardFormat>,
                                                      std::span<const paste::ClipboardEntry>) override {
    return {};
  }
  paste::ClipboardWriter& writer() override { return writer_; }
  std::vector<paste::ClipboardEntry> text_entries(std::string_view text) override {
    return {{std::vector<std::uint8_t>(text.begin(), text.end()), kTextFormat, {}}};
  }
  std::uint64_t fetch_count() override {
    if (on_fetch_poll) on_fetch_poll();
    return fetches;
  }

  // The clipboard's formats (owned by the writer, which replaces them).
  std::vector<paste::ClipboardEntry>& content() { return writer_.content; }

  std::optional<std::string> list_error;
  std::vector<paste::ClipboardFormat> unreadable_formats;  // listed, but without a size
  std::uint64_t fetches = 0;
  std::function<void()> on_fetch_poll;
  bool reading = false;
  FakeClipboardFormatReader reader_;
  FakeClipboardWriter writer_;
};

}  // namespace parlowen::testing
