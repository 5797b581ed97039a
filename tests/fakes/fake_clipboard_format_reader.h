#pragma once
// A ClipboardFormatReader over a table of formats. A format missing from the
// table has no size. `read_fails` makes a read fail as if the data had become
// shorter since its size was asked; `skip` lists formats the platform filters.

#include <map>
#include <optional>
#include <set>
#include <vector>

#include "paste/clipboard.h"

namespace parlowen::testing {

class FakeClipboardFormatReader final : public paste::ClipboardFormatReader {
 public:
  struct Format {
    std::optional<std::uint64_t> size;  // nullopt: the size cannot be had
    std::vector<std::uint8_t> bytes;    // what a read gives; empty: `size` bytes of `fill`
    std::uint8_t fill = 0x61;
    bool read_fails = false;            // as if the data shrank after its size was asked
    paste::ClipboardDataLabel label;
  };

  std::optional<std::uint64_t> clipboard_format_size(paste::ClipboardFormat format, bool metafile) override {
    size_queries.push_back({format, metafile});
    const auto it = formats.find(format);
    return it == formats.end() ? std::nullopt : it->second.size;
  }
  std::optional<Data> read_clipboard_format(paste::ClipboardFormat format, bool, std::uint64_t size) override {
    reads.push_back(format);
    const auto it = formats.find(format);
    if (it == formats.end() || it->second.read_fails) return std::nullopt;
    if (it->second.bytes.empty()) return Data{std::vector<std::uint8_t>(size, it->second.fill), it->second.label};
    if (it->second.bytes.size() != size) return std::nullopt;
    return Data{it->second.bytes, it->second.label};
  }
  paste::FormatHandling format_handling(paste::ClipboardFormat format) override {
    return paste::windows_format_handling(format);
  }

  // A format of `size` bytes of `fill`.
  static Format sized(std::optional<std::uint64_t> size) { return Format{size, {}, 0x61, false, {}}; }

  std::map<paste::ClipboardFormat, Format> formats;
  std::vector<std::pair<paste::ClipboardFormat, bool>> size_queries;  // (format, metafile flag)
  std::vector<paste::ClipboardFormat> reads;
};


}  // namespace parlowen::testing
