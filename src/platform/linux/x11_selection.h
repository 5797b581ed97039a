#pragma once
// Pieces shared by the clipboard's selection owner and reader: the atoms of
// the selection protocol, the targets that are protocol rather than data,
// and waiting for one event on an XCB connection with a time limit.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <xcb/xcb.h>

#include "platform/linux/xcb_util.h"

namespace parlowen::platform_linux {

// Atoms are server-wide: interned once on any connection, valid on all.
struct SelectionAtoms {
  xcb_atom_t clipboard = XCB_ATOM_NONE;
  xcb_atom_t targets = XCB_ATOM_NONE;
  xcb_atom_t multiple = XCB_ATOM_NONE;
  xcb_atom_t timestamp = XCB_ATOM_NONE;
  xcb_atom_t save_targets = XCB_ATOM_NONE;
  xcb_atom_t delete_ = XCB_ATOM_NONE;
  xcb_atom_t insert_selection = XCB_ATOM_NONE;
  xcb_atom_t insert_property = XCB_ATOM_NONE;
  xcb_atom_t incr = XCB_ATOM_NONE;
  xcb_atom_t utf8_string = XCB_ATOM_NONE;
  xcb_atom_t text = XCB_ATOM_NONE;
  xcb_atom_t text_plain_utf8 = XCB_ATOM_NONE;  // text/plain;charset=utf-8
  xcb_atom_t password_hint = XCB_ATOM_NONE;    // x-kde-passwordManagerHint
  xcb_atom_t transfer = XCB_ATOM_NONE;         // our property for incoming data
  xcb_atom_t clock = XCB_ATOM_NONE;            // our property for reading the server's time
  xcb_atom_t clipboard_manager = XCB_ATOM_NONE;  // CLIPBOARD_MANAGER, owned by a running clipboard manager
  xcb_atom_t save_list = XCB_ATOM_NONE;          // our property naming the targets a manager should keep

  // Interns every atom; false when one cannot be had (a broken connection).
  [[nodiscard]] bool intern(xcb_connection_t* c);

  // TARGETS, MULTIPLE, TIMESTAMP, SAVE_TARGETS, DELETE, INSERT_SELECTION and
  // INSERT_PROPERTY describe the transfer, not the clipboard's content.
  [[nodiscard]] bool is_protocol_target(xcb_atom_t target) const;
};

// Waits until an event for which `wanted` is true arrives on `c`, at most
// until `deadline`; other events are dropped. nullptr on timeout or when the
// connection broke. The calling thread must be the only one that reads
// events from `c`.
using EventPtr = XcbPtr<xcb_generic_event_t>;
[[nodiscard]] EventPtr wait_for_event(xcb_connection_t* c, const std::function<bool(const xcb_generic_event_t&)>& wanted,
                                      std::chrono::steady_clock::time_point deadline);

// The event's type without the "sent by SendEvent" bit.
[[nodiscard]] inline std::uint8_t event_type(const xcb_generic_event_t& e) { return e.response_type & 0x7f; }

// Answers a selection request: the data is in `property` of the requestor,
// or XCB_NONE when the request is refused. Flushes.
void send_selection_notify(xcb_connection_t* c, const xcb_selection_request_event_t& request, xcb_atom_t property);

// Creates an unmapped 1x1 input-only window on `root` that reports property
// changes; XCB_NONE on failure.
[[nodiscard]] xcb_window_t create_selection_window(xcb_connection_t* c, xcb_window_t root);

}  // namespace parlowen::platform_linux
