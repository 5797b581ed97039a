// Selection-protocol atoms, the protocol-target filter and event waiting.
#include "platform/linux/x11_selection.h"

#include <poll.h>

#include <algorithm>
#include <string_view>
#include <utility>

namespace parlowen::platform_linux {

bool SelectionAtoms::intern(xcb_connection_t* c) {
  const std::pair<xcb_atom_t*, std::string_view> names[] = {
      {&clipboard, "CLIPBOARD"},
      {&targets, "TARGETS"},
      {&multiple, "MULTIPLE"},
      {&timestamp, "TIMESTAMP"},
      {&save_targets, "SAVE_TARGETS"},
      {&delete_, "DELETE"},
      {&insert_selection, "INSERT_SELECTION"},
      {&insert_property, "INSERT_PROPERTY"},
      {&incr, "INCR"},
      {&utf8_string, "UTF8_STRING"},
      {&text, "TEXT"},
      {&text_plain_utf8, "text/plain;charset=utf-8"},
      {&password_hint, "x-kde-passwordManagerHint"},
      {&transfer, "PARLOWEN_SELECTION"},
      {&clock, "PARLOWEN_CLOCK"},
      {&clipboard_manager, "CLIPBOARD_MANAGER"},
      {&save_list, "PARLOWEN_SAVE_TARGETS"},
  };
  // Send every request before waiting for the first reply: one round trip.
  std::vector<xcb_intern_atom_cookie_t> cookies;
  for (const auto& [atom, name] : names)
    cookies.push_back(xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()));
  bool all = true;
  for (std::size_t i = 0; i < cookies.size(); ++i) {
    XcbPtr<xcb_intern_atom_reply_t> reply{xcb_intern_atom_reply(c, cookies[i], nullptr)};
    *names[i].first = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    all = all && *names[i].first != XCB_ATOM_NONE;
  }
  return all;
}

bool SelectionAtoms::is_protocol_target(xcb_atom_t target) const {
  const xcb_atom_t protocol[] = {targets, multiple, timestamp, save_targets, delete_, insert_selection, insert_property};
  return std::ranges::find(protocol, target) != std::end(protocol);
}

EventPtr wait_for_event(xcb_connection_t* c, const std::function<bool(const xcb_generic_event_t&)>& wanted,
                        std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // Events a reply wait already read sit in XCB's queue: take those first.
    while (EventPtr e{xcb_poll_for_event(c)}) {
      if (wanted(*e)) return e;
    }
    if (xcb_connection_has_error(c)) return nullptr;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return nullptr;
    pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
    (void)::poll(&fd, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1000)));
  }
}

void send_selection_notify(xcb_connection_t* c, const xcb_selection_request_event_t& request, xcb_atom_t property) {
  xcb_selection_notify_event_t notify{};
  notify.response_type = XCB_SELECTION_NOTIFY;
  notify.time = request.time;
  notify.requestor = request.requestor;
  notify.selection = request.selection;
  notify.target = request.target;
  notify.property = property;
  xcb_send_event(c, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
  xcb_flush(c);
}

xcb_window_t create_selection_window(xcb_connection_t* c, xcb_window_t root) {
  const xcb_window_t window = xcb_generate_id(c);
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  XcbPtr<xcb_generic_error_t> error{xcb_request_check(
      c, xcb_create_window_checked(c, XCB_COPY_FROM_PARENT, window, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                                   XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask))};
  return error ? xcb_window_t{XCB_NONE} : window;
}

}  // namespace parlowen::platform_linux
