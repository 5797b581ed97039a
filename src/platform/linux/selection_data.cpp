// The TARGETS list and INCR chunks a selection owner sends; see selection_data.h.
#include "platform/linux/selection_data.h"

#include <algorithm>
#include <cstring>

namespace parlowen::platform_linux {

// Copies each 4-byte atom out and searches the list built so far, so an atom's first occurrence
// sets its place.
std::vector<std::uint32_t> targets_from_reply(std::uint8_t format, std::span<const std::uint8_t> value) {
  std::vector<std::uint32_t> targets;
  if (format != 32) return targets;
  // A 10-byte value yields atoms at 0 and 4; at 8 the test 12 <= 10 fails.
  for (std::size_t at = 0; at + 4 <= value.size(); at += 4) {
    std::uint32_t atom = 0;
    std::memcpy(&atom, value.data() + at, 4);  // the server's replies come in our byte order
    if (atom != 0 && std::ranges::find(targets, atom) == targets.end()) targets.push_back(atom);
  }
  return targets;
}

IncrementalData::Step IncrementalData::add_chunk(std::uint32_t type, std::uint8_t format,
                                                 std::span<const std::uint8_t> value, std::uint32_t bytes_after) {
  // Tested before the empty chunk, so a failed transfer cannot end as Done.
  if (failed_) return Step::Failed;
  if (value.empty()) return Step::Done;
  // bytes_ never exceeds the budget, so the subtraction cannot wrap: with 100 allowed and 90 held,
  // 10 more bytes fit and 11 fail.
  if (bytes_after != 0 || value.size() > paste::kSnapshotBudget - bytes_.size()) {
    failed_ = true;
    bytes_.clear();
    return Step::Failed;
  }
  label_ = {type, format};
  bytes_.insert(bytes_.end(), value.begin(), value.end());
  return Step::More;
}

}  // namespace parlowen::platform_linux
