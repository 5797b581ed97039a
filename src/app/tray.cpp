// The host's order of the tray menu; see tray.h.
#include "app/tray.h"

namespace parlowen::app {

// Moves the "open" entry to the front in two passes, the first copying it with a separator and the
// second copying the rest, so a list without that entry comes back unchanged.
std::vector<TrayMenuEntry> host_menu_order(const std::vector<TrayMenuEntry>& entries) {
  std::vector<TrayMenuEntry> ordered;
  ordered.reserve(entries.size() + 1);
  for (const TrayMenuEntry& entry : entries) {
    const auto* item = std::get_if<TrayPlainItem>(&entry);
    if (item != nullptr && item->id == kTrayOpenId) {
      ordered.push_back(entry);
      ordered.push_back(TraySeparator{});
    }
  }
  for (const TrayMenuEntry& entry : entries) {
    const auto* item = std::get_if<TrayPlainItem>(&entry);
    if (item == nullptr || item->id != kTrayOpenId) ordered.push_back(entry);
  }
  return ordered;
}

}  // namespace parlowen::app
