#pragma once
// Owning handles and small helpers for XCB, the X protocol library the
// hotkey service and the window system talk through.
//
// Why XCB and not Xlib here: Xlib reports protocol errors (BadAccess from a
// grab another client holds, BadWindow from a window that just closed) through
// one process-wide handler, which GTK owns as well; a checked XCB request
// hands its error to the caller instead, on any thread. An XCB connection is
// thread-safe: requests may be sent and replies waited for from several
// threads at once.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <xcb/xcb.h>

namespace parlowen::platform_linux {

struct XcbDisconnect {
  void operator()(xcb_connection_t* c) const noexcept { xcb_disconnect(c); }
};
using XcbConnection = std::unique_ptr<xcb_connection_t, XcbDisconnect>;

// Replies, errors and events are malloc'd by XCB and freed with free().
struct FreeDelete {
  void operator()(void* p) const noexcept { std::free(p); }
};
template <typename T>
using XcbPtr = std::unique_ptr<T, FreeDelete>;

// Opens a connection to the display named by $DISPLAY and returns it with
// its default screen's root window; nullopt when the display cannot be reached.
struct XcbDisplay {
  XcbConnection connection;
  xcb_window_t root = XCB_NONE;
};
[[nodiscard]] std::optional<XcbDisplay> connect_display();

// The atom named `name`, creating it when needed; XCB_ATOM_NONE on failure.
[[nodiscard]] xcb_atom_t intern_atom(xcb_connection_t* c, std::string_view name);

// The 32-bit items of `window`'s property `property` (of any type), or nullopt
// when the window is gone or the property is missing or not 32-bit.
[[nodiscard]] std::optional<std::vector<std::uint32_t>> get_property32(xcb_connection_t* c, xcb_window_t window,
                                                                       xcb_atom_t property);

// The keyboard's keysym table and modifier map, read once from the server.
// Not thread-safe: each owner guards its copy.
class KeyboardMap {
 public:
  [[nodiscard]] static KeyboardMap load(xcb_connection_t* c);

  // Every keycode that produces `keysym` in any column, lowest first.
  [[nodiscard]] std::vector<xcb_keycode_t> keycodes(xcb_keysym_t keysym) const;
  // The modifier mask (Mod1..Mod5, Shift, Lock, Control) one of whose keys
  // produces `keysym`; 0 when none does.
  [[nodiscard]] std::uint16_t modifier_mask(xcb_keysym_t keysym) const;

 private:
  xcb_keycode_t min_keycode_ = 0;
  std::uint8_t per_keycode_ = 0;
  std::vector<xcb_keysym_t> keysyms_;
  std::uint8_t per_modifier_ = 0;
  std::vector<xcb_keycode_t> modifier_keycodes_;  // 8 rows of per_modifier_
};

}  // namespace parlowen::platform_linux
