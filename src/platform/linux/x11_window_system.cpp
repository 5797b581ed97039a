// The window system on X11, following EWMH when a window manager runs.
//
// A window manager's _NET_ACTIVE_WINDOW is trusted only while the manager is
// alive: the root's _NET_SUPPORTING_WM_CHECK must name a window whose own
// _NET_SUPPORTING_WM_CHECK names itself. A manager that exited leaves both
// root properties behind, and its last active window would be a wrong paste
// target. Without a live manager the foreground window is the top-level
// ancestor of the input focus.
//
// Every request that can fail on a window that just closed is checked, so
// its error comes back here instead of to a process-wide handler.
//
// Threads: every operation may run on any thread (XCB connections are
// thread-safe). Locks: mutex_ guards modifier_keycodes_, which are rebuilt
// when the keyboard mapping changes; no round trip runs under it.
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/linux/factories.h"
#include "platform/linux/xcb_util.h"

namespace parlowen::platform_linux {
namespace {

constexpr std::uint32_t kIconicState = 3;  // ICCCM WM_STATE
constexpr std::uint32_t kSourcePager = 2;  // _NET_ACTIVE_WINDOW: a request on the user's behalf

constexpr xcb_keysym_t kModifierKeysyms[] = {
    XK_Control_L, XK_Control_R, XK_Shift_L, XK_Shift_R, XK_Alt_L,           XK_Alt_R,
    XK_Meta_L,    XK_Meta_R,    XK_Super_L, XK_Super_R, XK_ISO_Level3_Shift,
};

class X11WindowSystem final : public WindowSystem {
 public:
  explicit X11WindowSystem(XcbDisplay display)
      : connection_(std::move(display.connection)), root_(display.root) {
    xcb_connection_t* c = connection_.get();
    wm_check_ = intern_atom(c, "_NET_SUPPORTING_WM_CHECK");
    active_window_ = intern_atom(c, "_NET_ACTIVE_WINDOW");
    wm_state_ = intern_atom(c, "WM_STATE");
    net_wm_state_ = intern_atom(c, "_NET_WM_STATE");
    net_wm_state_hidden_ = intern_atom(c, "_NET_WM_STATE_HIDDEN");
    load_keyboard();
  }

  WindowHandle foreground_window() override {
    drain_events();
    if (window_manager_alive()) {
      const auto active = get_property32(c(), root_, active_window_);
      if (!active || active->empty()) return kNoWindow;
      // The manager updates the property a moment after its window closed.
      return window_exists((*active)[0]) ? (*active)[0] : kNoWindow;
    }
    XcbPtr<xcb_get_input_focus_reply_t> focus{xcb_get_input_focus_reply(c(), xcb_get_input_focus(c()), nullptr)};
    if (!focus || focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT || focus->focus == root_)
      return kNoWindow;
    return top_level_of(focus->focus);
  }

  bool window_exists(WindowHandle window) override {
    if (window == kNoWindow || window > 0xffffffffu) return false;
    xcb_generic_error_t* error = nullptr;
    XcbPtr<xcb_get_window_attributes_reply_t> reply{xcb_get_window_attributes_reply(
        c(), xcb_get_window_attributes(c(), static_cast<xcb_window_t>(window)), &error)};
    std::free(error);
    return reply != nullptr;
  }

  void activate_window(WindowHandle window) override {
    drain_events();
    if (!window_exists(window)) return;
    const auto w = static_cast<xcb_window_t>(window);
    if (window_manager_alive()) {
      // Mapping an iconic window asks the manager to restore it (ICCCM 4.1.4).
      if (is_minimized(window)) check(xcb_map_window_checked(c(), w));
      xcb_client_message_event_t message{};
      message.response_type = XCB_CLIENT_MESSAGE;
      message.format = 32;
      message.window = w;
      message.type = active_window_;
      message.data.data32[0] = kSourcePager;
      message.data.data32[1] = XCB_CURRENT_TIME;
      check(xcb_send_event_checked(c(), 0, root_,
                                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                                   reinterpret_cast<const char*>(&message)));
      return;
    }
    // No manager: map, raise and focus the window ourselves.
    check(xcb_map_window_checked(c(), w));
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    check(xcb_configure_window_checked(c(), w, XCB_CONFIG_WINDOW_STACK_MODE, &above));
    check(xcb_set_input_focus_checked(c(), XCB_INPUT_FOCUS_PARENT, w, XCB_CURRENT_TIME));
  }

  bool is_minimized(WindowHandle window) override {
    if (window == kNoWindow || window > 0xffffffffu) return false;
    const auto w = static_cast<xcb_window_t>(window);
    if (const auto state = get_property32(c(), w, wm_state_); state && !state->empty() && (*state)[0] == kIconicState)
      return true;
    const auto net_state = get_property32(c(), w, net_wm_state_);
    return net_state && std::ranges::find(*net_state, net_wm_state_hidden_) != net_state->end();
  }

  bool modifier_keys_held() override {
    drain_events();
    XcbPtr<xcb_query_keymap_reply_t> keymap{xcb_query_keymap_reply(c(), xcb_query_keymap(c()), nullptr)};
    if (!keymap) return false;
    std::lock_guard lock(mutex_);
    return std::ranges::any_of(modifier_keycodes_, [&](xcb_keycode_t k) {
      return (keymap->keys[k / 8] >> (k % 8)) & 1;
    });
  }

 private:
  [[nodiscard]] xcb_connection_t* c() const { return connection_.get(); }

  // Waits for a checked request; its error (a window that just closed) is dropped.
  void check(xcb_void_cookie_t cookie) { std::free(xcb_request_check(c(), cookie)); }

  [[nodiscard]] bool window_manager_alive() {
    const auto check_window = get_property32(c(), root_, wm_check_);
    if (!check_window || check_window->empty()) return false;
    const auto self = get_property32(c(), (*check_window)[0], wm_check_);
    return self && !self->empty() && (*self)[0] == (*check_window)[0];
  }

  // The child of the root that contains `window`, or kNoWindow when the
  // window vanished on the way up.
  [[nodiscard]] WindowHandle top_level_of(xcb_window_t window) {
    for (int depth = 0; depth < 64; ++depth) {
      xcb_generic_error_t* error = nullptr;
      XcbPtr<xcb_query_tree_reply_t> tree{xcb_query_tree_reply(c(), xcb_query_tree(c(), window), &error)};
      std::free(error);
      if (!tree) return kNoWindow;
      if (tree->parent == root_ || tree->parent == XCB_NONE) return window;
      window = tree->parent;
    }
    return kNoWindow;
  }

  // Nobody selects events on this connection, but MappingNotify reaches
  // every client; read the queue so nothing piles up and keep the modifier
  // keycodes current.
  void drain_events() {
    bool remap = false;
    while (XcbPtr<xcb_generic_event_t> e{xcb_poll_for_event(c())})
      remap = remap || (e->response_type & 0x7f) == XCB_MAPPING_NOTIFY;
    if (remap) load_keyboard();
  }

  void load_keyboard() {
    KeyboardMap map = KeyboardMap::load(c());
    std::vector<xcb_keycode_t> codes;
    for (xcb_keysym_t sym : kModifierKeysyms)
      for (xcb_keycode_t k : map.keycodes(sym)) codes.push_back(k);
    std::lock_guard lock(mutex_);
    modifier_keycodes_ = std::move(codes);
  }

  XcbConnection connection_;
  const xcb_window_t root_;
  xcb_atom_t wm_check_ = XCB_ATOM_NONE;  // atoms are fixed after construction
  xcb_atom_t active_window_ = XCB_ATOM_NONE;
  xcb_atom_t wm_state_ = XCB_ATOM_NONE;
  xcb_atom_t net_wm_state_ = XCB_ATOM_NONE;
  xcb_atom_t net_wm_state_hidden_ = XCB_ATOM_NONE;
  std::mutex mutex_;
  std::vector<xcb_keycode_t> modifier_keycodes_;  // guarded by mutex_
};

}  // namespace

std::expected<std::unique_ptr<WindowSystem>, DisplayError> make_x11_window_system() {
  auto display = connect_display();
  if (!display) return std::unexpected(DisplayError::Unreachable);
  return std::make_unique<X11WindowSystem>(std::move(*display));
}

}  // namespace parlowen::platform_linux
