#pragma once
// What a deep link means: the route parser, and the handling that brings the
// main window forward and tells the page the route.
//
//   parse_deep_link_route      pure: a link's text to a route, or none.
//   serialize_deep_link_route  the route as the JSON string the page gets.
//   handle_deep_links          per link with a route: focus the main window,
//                              then emit "deep-link" to every window.
//   watch_deep_links           listens for links of second starts, then
//                              handles the links the program started with.
//
// Threads: handle_deep_links and watch_deep_links run on the shell's event
// loop (start-up and the hand-over of a second start); the parser anywhere.
// A route emitted before the page listens waits in the shell's queue for
// that page, so a link given at a cold start still reaches the page.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.h"

namespace parlowen::app {

enum class DeepLinkRoute : std::uint8_t { Settings };

// The route of `link` for `scheme`: white space (Unicode White_Space) trimmed
// at both ends; the scheme and ":" compared without regard to ASCII case;
// leading "/" skipped; cut before the first "?" or "#"; trailing "/" removed;
// ASCII letters lowered; then the route when exactly "settings".
// Examples: "PARLOWEN:///Settings/?x" → Settings; "parlowen://settings/more" → none.
[[nodiscard]] std::optional<DeepLinkRoute> parse_deep_link_route(std::string_view scheme, std::string_view link);

// "settings", JSON-quoted: "\"settings\"".
[[nodiscard]] std::string serialize_deep_link_route(DeepLinkRoute route);

// The route's name, "settings".
[[nodiscard]] std::string_view route_name(DeepLinkRoute route);

// For each link in order that yields a route: focus_main_window, then emit
// "deep-link" with the route to every window (a failed emit is ignored).
// Links without a route do nothing.
void handle_deep_links(const AppHandle& app, std::string_view scheme, const std::vector<std::string>& links);

// Registers the listener for links handed over by a second start, then
// handles the links of the program's own start. Without a deep-link service
// it does nothing.
void watch_deep_links(const AppHandle& app);

}  // namespace parlowen::app
