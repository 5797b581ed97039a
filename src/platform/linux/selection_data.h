#pragma once
// What the clipboard reader makes of the property values a selection owner
// hands over: the TARGETS list and the chunks of an incremental (INCR)
// transfer. Plain data, no connection: the owner is another program, so every
// value is untrusted.
//
// Threads: a value of IncrementalData belongs to the one thread reading.

#include <cstdint>
#include <span>
#include <vector>

#include "paste/clipboard.h"

namespace parlowen::platform_linux {

// The targets of a TARGETS reply of item size `format`: its 32-bit atoms in
// order, without None and without repeats; none unless `format` is 32. A
// trailing partial atom is ignored.
[[nodiscard]] std::vector<std::uint32_t> targets_from_reply(std::uint8_t format, std::span<const std::uint8_t> value);

// The chunks of one INCR transfer, added as they arrive.
class IncrementalData {
 public:
  enum class Step { More, Done, Failed };

  // Adds one chunk: the property's type, item size, value, and the bytes the
  // read left behind. An empty chunk ends the transfer (Done). Failed, for
  // good, when a chunk did not fit one read or the data would pass
  // paste::kSnapshotBudget. Each chunk's type and item size become the label.
  Step add_chunk(std::uint32_t type, std::uint8_t format, std::span<const std::uint8_t> value,
                 std::uint32_t bytes_after);

  [[nodiscard]] const paste::ClipboardDataLabel& label() const { return label_; }
  [[nodiscard]] std::vector<std::uint8_t> take() && { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
  paste::ClipboardDataLabel label_;
  bool failed_ = false;
};

}  // namespace parlowen::platform_linux
