#pragma once
// The Linux desktop back ends of the core's seams. Only the process entry and
// the desktop tests create them.

#include <expected>
#include <memory>
#include <string_view>

#include "common/window_system.h"
#include "hotkey/global_shortcuts.h"
#include "platform/linux/atspi_field_reader.h"

namespace parlowen::platform_linux {

enum class DisplayError { Unreachable };
[[nodiscard]] std::string_view display_text(DisplayError e);

// Global shortcuts as passive key grabs on the X server's root window, on a
// connection and event thread of their own. `on_event` runs on that thread
// for every press and release of a registered shortcut (see ShortcutHandler).
// Fails when $DISPLAY cannot be reached.
[[nodiscard]] std::expected<std::unique_ptr<hotkey::GlobalShortcuts>, DisplayError>
make_x11_global_shortcuts(hotkey::ShortcutHandler on_event);

// The window system of the X server named by $DISPLAY, with or without an
// EWMH window manager. Fails when $DISPLAY cannot be reached.
[[nodiscard]] std::expected<std::unique_ptr<WindowSystem>, DisplayError> make_x11_window_system();

}  // namespace parlowen::platform_linux
