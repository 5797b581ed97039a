#pragma once
// The tray icon as the core drives it: a status text, a menu of entries
// built from the program's state, and whether a tray host shows the icon at
// all. The desktop implementation (a StatusNotifierItem on Linux) lives in
// src/platform/linux/; tests use tests/fakes/fake_tray_icon.h.
//
// Threads: set_status and set_menu may be called from any thread and are
// carried out on the shell's event loop. The menu handler runs on the event
// loop; the connection handler too.

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace parlowen::app {

struct TrayCheckItem {
  std::string id;
  std::string label;
  bool checked = false;
  bool enabled = true;
  friend bool operator==(const TrayCheckItem&, const TrayCheckItem&) = default;
};

struct TraySeparator {
  friend bool operator==(const TraySeparator&, const TraySeparator&) = default;
};

struct TrayPlainItem {
  std::string id;
  std::string label;
  bool enabled = true;
  friend bool operator==(const TrayPlainItem&, const TrayPlainItem&) = default;
};

// One menu entry; two entry lists are equal when they have the same entries
// in the same order.
using TrayMenuEntry = std::variant<TrayCheckItem, TraySeparator, TrayPlainItem>;

// The id of the entry that opens the main window.
inline constexpr std::string_view kTrayOpenId = "open";

// The menu in the order a tray host shows it. Hosts of this desktop open the
// menu on every click, so the "open" entry, which a click on the icon would
// perform elsewhere, comes first, followed by a separator; the other entries
// keep their order.
[[nodiscard]] std::vector<TrayMenuEntry> host_menu_order(const std::vector<TrayMenuEntry>& entries);

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  // Sets the text that tells the program's state (the tooltip, or the title
  // where hosts show no tooltip). The shell's text on failure.
  [[nodiscard]] virtual std::expected<void, std::string> set_status(std::string_view text) = 0;
  // Replaces the menu. The shell's text on failure.
  [[nodiscard]] virtual std::expected<void, std::string> set_menu(const std::vector<TrayMenuEntry>& entries) = 0;
  // Whether a tray host shows the icon now.
  [[nodiscard]] virtual bool connected() = 0;
  // Called with an entry's id when the user chooses it.
  virtual void on_menu(std::function<void(const std::string& id)> handler) = 0;
  // Called when a tray host appears or goes away.
  virtual void on_connection(std::function<void(bool connected)> handler) = 0;
};

}  // namespace parlowen::app
