#pragma once
// A clipboard in memory behind the ClipboardWriter seam, with failures on
// demand: open() fails with `open_error`, empty() fails while `empty_fails`,
// set_format() fails for the formats in `failing_formats`, and a marker in
// `unregistered_markers` cannot be registered. A marker is written as one
// 4-byte zero entry of format marker_format(marker).

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "paste/clipboard.h"

namespace parlowen::testing {

class FakeClipboardWriter final : public paste::ClipboardWriter {
 public:
  static constexpr paste::ClipboardFormat marker_format(paste::ClipboardMarker m) {
    return m == paste::ClipboardMarker::ExcludeFromHistory ? 0xC001 : 0xC002;
  }

  std::expected<void, std::string> open() override {
    log.push_back("open");
    if (open_error) return std::unexpected(*open_error);
    is_open = true;
    return {};
  }
  bool empty() override {
    log.push_back("empty");
    if (empty_fails) return false;
    content.clear();
    return true;
  }
  std::expected<void, std::string> set_format(const paste::ClipboardEntry& entry) override {
    if (failing_formats.contains(entry.format)) return std::unexpected(fmt::format("形式 {} を置けません", entry.format));
    content.push_back(entry);
    return {};
  }
  std::optional<std::vector<paste::ClipboardEntry>> marker_entries(paste::ClipboardMarker marker) override {
    if (unregistered_markers.contains(marker)) return std::nullopt;
    return std::vector<paste::ClipboardEntry>{{{0, 0, 0, 0}, marker_format(marker), {}}};
  }
  void close() override {
    log.push_back("close");
    is_open = false;
  }

  std::optional<std::string> open_error;
  bool empty_fails = false;
  std::set<paste::ClipboardFormat> failing_formats;
  std::set<paste::ClipboardMarker> unregistered_markers;

  std::vector<paste::ClipboardEntry> content;
  std::vector<std::string> log;  // open, empty, close in call order
  bool is_open = false;
};

}  // namespace parlowen::testing
