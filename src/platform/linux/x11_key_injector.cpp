// Synthetic keys through the XTEST extension, on a connection of its own.
// Each event is a checked request, so one that the server refuses is known
// before the next is sent.
//
// Threads: one thread at a time (the thread that pastes).
#include <X11/keysym.h>
#include <xcb/xtest.h>

#include "platform/linux/paste_factories.h"
#include "platform/linux/xcb_util.h"

namespace parlowen::platform_linux {
namespace {

class X11KeyInjector final : public paste::KeyInjector {
 public:
  explicit X11KeyInjector(XcbDisplay display) : connection_(std::move(display.connection)) { load_keys(); }

  bool inject(paste::InjectedKey key, bool down) override {
    // A keyboard map changed since start-up shows up as MappingNotify.
    bool remap = false;
    while (XcbPtr<xcb_generic_event_t> e{xcb_poll_for_event(c())})
      remap = remap || (e->response_type & 0x7f) == XCB_MAPPING_NOTIFY;
    if (remap) load_keys();
    const xcb_keycode_t code = key == paste::InjectedKey::Control ? control_ : v_;
    if (code == 0) return false;
    const std::uint8_t type = down ? XCB_KEY_PRESS : XCB_KEY_RELEASE;
    XcbPtr<xcb_generic_error_t> error{xcb_request_check(
        c(), xcb_test_fake_input_checked(c(), type, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0))};
    return !error && !xcb_connection_has_error(c());
  }

 private:
  [[nodiscard]] xcb_connection_t* c() const { return connection_.get(); }
  static xcb_keycode_t first(const std::vector<xcb_keycode_t>& codes) { return codes.empty() ? 0 : codes.front(); }
  void load_keys() {
    const KeyboardMap map = KeyboardMap::load(c());
    control_ = first(map.keycodes(XK_Control_L));
    v_ = first(map.keycodes(XK_v));
  }

  XcbConnection connection_;
  xcb_keycode_t control_ = 0;
  xcb_keycode_t v_ = 0;
};

}  // namespace

std::expected<std::unique_ptr<paste::KeyInjector>, DisplayError> make_x11_key_injector() {
  auto display = connect_display();
  if (!display) return std::unexpected(DisplayError::Unreachable);
  const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(display->connection.get(), &xcb_test_id);
  if (!xtest || !xtest->present) return std::unexpected(DisplayError::Unreachable);
  return std::make_unique<X11KeyInjector>(std::move(*display));
}

}  // namespace parlowen::platform_linux
