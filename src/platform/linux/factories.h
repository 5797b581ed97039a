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

// Shell services of the desktop; see app/opener.h and app/tray.h.
#include <chrono>
#include <filesystem>

#include "app/opener.h"
#include "app/tray.h"

namespace parlowen::platform_linux {

// How long the opener waits for a started program's exit status.
inline constexpr std::chrono::milliseconds kOpenVerdictLimit{3000};

// Starts programs through posix_spawnp (xdg-open for files and links) and
// waits up to `verdict_limit` for their exit status (app/opener.h).
[[nodiscard]] std::shared_ptr<app::Opener> make_spawn_opener(
    std::chrono::milliseconds verdict_limit = kOpenVerdictLimit);

// The tray icon as a StatusNotifierItem; `icon_folder` holds the program's
// icon ("parlowen"), empty for the icon theme's. Main thread, after GTK is up.
// Always succeeds: whether a tray host shows it is TrayIcon::connected().
[[nodiscard]] std::shared_ptr<app::TrayIcon> make_tray_indicator(const std::filesystem::path& icon_folder);

}  // namespace parlowen::platform_linux
