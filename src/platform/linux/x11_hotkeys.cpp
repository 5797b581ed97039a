// Global shortcuts on X11: each shortcut is a passive key grab on the root
// window, taken four times (plain, with CapsLock, with NumLock, with both) so
// the lock keys do not disable it. Another client's grab of the same
// combination makes our checked grab fail with BadAccess: "held by another
// program". Detectable auto-repeat (XKB) turns a held key into press, press,
// ..., release instead of release/press pairs. While a grab is active the
// server sends every key event to us; a release is matched by keycode alone,
// because the user may lift the modifiers before the key.
//
// Threads
//   callers  register_shortcut/unregister_shortcut, any thread; grab_mutex_
//            serialises them (held across the round trip of a checked grab).
//   events   thread_ waits on the connection, calls the handler for key
//            events and reloads the keyboard map on MappingNotify. It ends on
//            the ClientMessage the destructor sends to wake_window_, or when
//            the connection breaks.
// Locks
//   grab_mutex_ then mutex_; the handler runs with neither held.
//   mutex_ guards keyboard_, masks_, grabs_ and pressed_.
// Known limit: grabs keep the keycodes they were taken with; a keyboard
// layout change takes effect for shortcuts registered after it.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <X11/keysym.h>
#include <xcb/xcb.h>
// xkb.h names a struct member "explicit".
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include "common/trace.h"
#include "platform/linux/factories.h"
#include "platform/linux/xcb_util.h"

namespace parlowen::platform_linux {
namespace {

using hotkey::Key;
using hotkey::KeyState;
using hotkey::Shortcut;
using hotkey::ShortcutError;

constexpr std::pair<Key, xcb_keysym_t> kNamedKeysyms[] = {
    {Key::Space, XK_space},           {Key::Enter, XK_Return},
    {Key::Tab, XK_Tab},               {Key::Escape, XK_Escape},
    {Key::Backspace, XK_BackSpace},   {Key::Delete, XK_Delete},
    {Key::Insert, XK_Insert},         {Key::Home, XK_Home},
    {Key::End, XK_End},               {Key::PageUp, XK_Prior},
    {Key::PageDown, XK_Next},         {Key::ArrowUp, XK_Up},
    {Key::ArrowDown, XK_Down},        {Key::ArrowLeft, XK_Left},
    {Key::ArrowRight, XK_Right},      {Key::Minus, XK_minus},
    {Key::Equal, XK_equal},           {Key::BracketLeft, XK_bracketleft},
    {Key::BracketRight, XK_bracketright}, {Key::Backslash, XK_backslash},
    {Key::Semicolon, XK_semicolon},   {Key::Quote, XK_apostrophe},
    {Key::Backquote, XK_grave},       {Key::Comma, XK_comma},
    {Key::Period, XK_period},         {Key::Slash, XK_slash},
    {Key::NumpadAdd, XK_KP_Add},      {Key::NumpadSubtract, XK_KP_Subtract},
    {Key::NumpadMultiply, XK_KP_Multiply}, {Key::NumpadDivide, XK_KP_Divide},
    {Key::NumpadDecimal, XK_KP_Decimal},   {Key::NumpadEnter, XK_KP_Enter},
    {Key::PrintScreen, XK_Print},     {Key::ScrollLock, XK_Scroll_Lock},
    {Key::Pause, XK_Pause},           {Key::ContextMenu, XK_Menu},
    {Key::Convert, XK_Henkan},        {Key::NonConvert, XK_Muhenkan},
    {Key::KanaMode, XK_Hiragana_Katakana},
};
static_assert(std::size(kNamedKeysyms) == hotkey::kKeyCount - static_cast<int>(Key::Space),
              "every named key needs a keysym");

xcb_keysym_t keysym_of(Key key) {
  const int k = static_cast<int>(key);
  auto from = [k](Key first) { return k - static_cast<int>(first); };
  if (key <= Key::Z) return XK_a + from(Key::A);
  if (key <= Key::Digit9) return XK_0 + from(Key::Digit0);
  if (key <= Key::F24) return XK_F1 + from(Key::F1);
  if (key <= Key::Numpad9) return XK_KP_0 + from(Key::Numpad0);
  for (const auto& [named, sym] : kNamedKeysyms)
    if (named == key) return sym;
  return XCB_NO_SYMBOL;
}

// The server's modifier bits for our modifiers and for the lock keys.
struct Masks {
  std::uint16_t ctrl = XCB_MOD_MASK_CONTROL;
  std::uint16_t alt = XCB_MOD_MASK_1;
  std::uint16_t shift = XCB_MOD_MASK_SHIFT;
  std::uint16_t super = XCB_MOD_MASK_4;
  std::uint16_t num_lock = XCB_MOD_MASK_2;
  std::uint16_t caps_lock = XCB_MOD_MASK_LOCK;

  static Masks from(const KeyboardMap& map) {
    Masks m;
    if (auto alt = map.modifier_mask(XK_Alt_L)) m.alt = alt;
    if (auto super = map.modifier_mask(XK_Super_L)) m.super = super;
    if (auto num = map.modifier_mask(XK_Num_Lock)) m.num_lock = num;
    return m;
  }
  [[nodiscard]] std::uint16_t of(const Shortcut& s) const {
    std::uint16_t mods = 0;
    if (s.modifiers & hotkey::kModCtrl) mods |= ctrl;
    if (s.modifiers & hotkey::kModAlt) mods |= alt;
    if (s.modifiers & hotkey::kModShift) mods |= shift;
    if (s.modifiers & hotkey::kModSuper) mods |= super;
    return mods;
  }
  [[nodiscard]] std::uint16_t relevant() const { return ctrl | alt | shift | super; }
  [[nodiscard]] std::array<std::uint16_t, 4> lock_variants() const {
    return {0, caps_lock, num_lock, static_cast<std::uint16_t>(caps_lock | num_lock)};
  }
};

class X11GlobalShortcuts final : public hotkey::GlobalShortcuts {
 public:
  X11GlobalShortcuts(XcbDisplay display, hotkey::ShortcutHandler handler)
      : connection_(std::move(display.connection)), root_(display.root), handler_(std::move(handler)) {
    xcb_connection_t* c = connection_.get();
    keyboard_ = KeyboardMap::load(c);
    masks_ = Masks::from(keyboard_);
    enable_detectable_auto_repeat(c);
    wake_window_ = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, wake_window_, root_, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    stop_atom_ = intern_atom(c, "_PARLOWEN_STOP_SHORTCUTS");
    xcb_flush(c);
    thread_ = std::thread([this] { run(); });
  }

  ~X11GlobalShortcuts() override {
    xcb_client_message_event_t stop{};
    stop.response_type = XCB_CLIENT_MESSAGE;
    stop.format = 32;
    stop.window = wake_window_;
    stop.type = stop_atom_;
    xcb_send_event(connection_.get(), 0, wake_window_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&stop));
    xcb_flush(connection_.get());
    thread_.join();
  }

  std::expected<void, ShortcutError> register_shortcut(const Shortcut& shortcut) override {
    std::lock_guard grab(grab_mutex_);
    xcb_connection_t* c = connection_.get();
    if (xcb_connection_has_error(c)) return std::unexpected(ShortcutError::Disconnected);
    Grab g{shortcut, 0, 0};
    Masks masks;
    {
      std::lock_guard lock(mutex_);
      if (std::ranges::any_of(grabs_, [&](const Grab& x) { return x.shortcut == shortcut; })) return {};
      const auto codes = keyboard_.keycodes(keysym_of(shortcut.key));
      if (codes.empty()) return std::unexpected(ShortcutError::KeyNotMapped);
      g.keycode = codes.front();
      masks = masks_;
      g.mods = masks.of(shortcut);
    }
    std::array<xcb_void_cookie_t, 4> cookies{};
    const auto variants = masks.lock_variants();
    for (std::size_t i = 0; i < variants.size(); ++i)
      cookies[i] = xcb_grab_key_checked(c, 0, root_, static_cast<std::uint16_t>(g.mods | variants[i]), g.keycode,
                                        XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    bool held_by_other = false;
    bool refused = false;
    for (const auto& cookie : cookies) {
      XcbPtr<xcb_generic_error_t> error{xcb_request_check(c, cookie)};
      if (!error) continue;
      refused = true;
      held_by_other = held_by_other || error->error_code == XCB_ACCESS;
    }
    if (xcb_connection_has_error(c)) return std::unexpected(ShortcutError::Disconnected);
    if (refused) {
      // Give back the variants we did get; the other client's grabs stay.
      ungrab(g, variants);
      return std::unexpected(held_by_other ? ShortcutError::HeldByOther : ShortcutError::Disconnected);
    }
    std::lock_guard lock(mutex_);
    grabs_.push_back(g);
    return {};
  }

  std::expected<void, ShortcutError> unregister_shortcut(const Shortcut& shortcut) override {
    std::lock_guard grab(grab_mutex_);
    Grab g;
    Masks masks;
    {
      std::lock_guard lock(mutex_);
      const auto it = std::ranges::find_if(grabs_, [&](const Grab& x) { return x.shortcut == shortcut; });
      if (it == grabs_.end()) return std::unexpected(ShortcutError::NotRegistered);
      g = *it;
      grabs_.erase(it);
      masks = masks_;
    }
    ungrab(g, masks.lock_variants());
    if (xcb_connection_has_error(connection_.get())) return std::unexpected(ShortcutError::Disconnected);
    return {};
  }

 private:
  struct Grab {
    Shortcut shortcut;
    xcb_keycode_t keycode = 0;
    std::uint16_t mods = 0;
  };

  static void enable_detectable_auto_repeat(xcb_connection_t* c) {
    XcbPtr<xcb_xkb_use_extension_reply_t> use{xcb_xkb_use_extension_reply(
        c, xcb_xkb_use_extension(c, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr)};
    if (!use || !use->supported) return;  // then repeats arrive as release/press pairs
    const std::uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
    XcbPtr<xcb_xkb_per_client_flags_reply_t> flags{xcb_xkb_per_client_flags_reply(
        c, xcb_xkb_per_client_flags(c, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0), nullptr)};
  }

  void ungrab(const Grab& g, const std::array<std::uint16_t, 4>& variants) {
    xcb_connection_t* c = connection_.get();
    std::array<xcb_void_cookie_t, 4> cookies{};
    for (std::size_t i = 0; i < variants.size(); ++i)
      cookies[i] = xcb_ungrab_key_checked(c, g.keycode, root_, static_cast<std::uint16_t>(g.mods | variants[i]));
    for (const auto& cookie : cookies) std::free(xcb_request_check(c, cookie));  // nothing to undo
  }

  void run() {
    xcb_connection_t* c = connection_.get();
    while (true) {
      XcbPtr<xcb_generic_event_t> event{xcb_wait_for_event(c)};
      if (!event) return;  // the connection broke
      switch (event->response_type & 0x7f) {
        case XCB_KEY_PRESS: {
          const auto* e = reinterpret_cast<const xcb_key_press_event_t*>(event.get());
          on_key(KeyState::Pressed, e->detail, e->state);
          break;
        }
        case XCB_KEY_RELEASE: {
          const auto* e = reinterpret_cast<const xcb_key_release_event_t*>(event.get());
          on_key(KeyState::Released, e->detail, e->state);
          break;
        }
        case XCB_MAPPING_NOTIFY: {
          KeyboardMap map = KeyboardMap::load(c);
          std::lock_guard lock(mutex_);
          keyboard_ = std::move(map);
          masks_ = Masks::from(keyboard_);
          break;
        }
        case XCB_CLIENT_MESSAGE: {
          const auto* e = reinterpret_cast<const xcb_client_message_event_t*>(event.get());
          if (e->window == wake_window_ && e->type == stop_atom_) return;
          break;
        }
        default:
          break;  // errors of unchecked requests and other events
      }
    }
  }

  void on_key(KeyState state, xcb_keycode_t keycode, std::uint16_t modifiers) {
    std::optional<Shortcut> hit;
    {
      std::lock_guard lock(mutex_);
      const auto pressed = pressed_.find(keycode);
      if (state == KeyState::Pressed) {
        const auto mods = static_cast<std::uint16_t>(modifiers & masks_.relevant());
        const auto it =
            std::ranges::find_if(grabs_, [&](const Grab& g) { return g.keycode == keycode && g.mods == mods; });
        if (it != grabs_.end()) {
          hit = it->shortcut;
        } else if (pressed != pressed_.end()) {
          hit = pressed->second;  // a repeat after the modifiers were let go
        }
        if (hit) pressed_[keycode] = *hit;
      } else if (pressed != pressed_.end()) {
        hit = pressed->second;
        pressed_.erase(pressed);
      }
    }
    if (hit && state == KeyState::Pressed) trace_step("hotkey");
    if (hit) handler_(*hit, state);
  }

  XcbConnection connection_;
  const xcb_window_t root_;
  const hotkey::ShortcutHandler handler_;
  xcb_window_t wake_window_ = XCB_NONE;  // fixed after construction
  xcb_atom_t stop_atom_ = XCB_ATOM_NONE;  // fixed after construction
  std::mutex grab_mutex_;
  std::mutex mutex_;
  KeyboardMap keyboard_;                          // guarded by mutex_
  Masks masks_;                                   // guarded by mutex_
  std::vector<Grab> grabs_;                       // guarded by mutex_
  std::map<xcb_keycode_t, Shortcut> pressed_;     // guarded by mutex_
  std::thread thread_;
};

}  // namespace

std::expected<std::unique_ptr<hotkey::GlobalShortcuts>, DisplayError>
make_x11_global_shortcuts(hotkey::ShortcutHandler on_event) {
  auto display = connect_display();
  if (!display) return std::unexpected(DisplayError::Unreachable);
  return std::make_unique<X11GlobalShortcuts>(std::move(*display), std::move(on_event));
}

}  // namespace parlowen::platform_linux
