#pragma once
// The program's side of the CLIPBOARD selection: owns it with a set of
// targets and serves them to every program that asks, for as long as this
// program runs or until another program takes the clipboard.
//
// On X11 the clipboard's data lives in the owning process, so content that
// the paste put back for the user must be served by us afterwards: a
// dedicated connection, an unmapped window and a thread that answers
// SelectionRequest events. Data above one request's worth goes out
// incrementally (INCR), chunk by chunk as the requestor deletes each one.
//
// The content dies with the program unless a clipboard manager keeps it: at
// a planned exit hand_over_to_manager asks the owner of CLIPBOARD_MANAGER to
// save it (the freedesktop SAVE_TARGETS conversion) and keeps serving the
// manager's requests until it answers. Content that came marked secret by the
// program it was copied from (a password manager) is never handed over: it
// ends with this program, as that program intends.
//
// Threads
//   writer   begin_write/stage/take_ownership/end_write: the thread that
//            pastes, one write at a time.
//   server   thread_ reads every event of the connection and answers them.
//   any      fetch_count(); hand_over_to_manager (the exiting thread), which
//            waits on save_answered_ while the server thread keeps serving.
// Locks
//   mutex_ guards items_, owned_at_, holding_ and save_answer_. No round trip to the
//   server runs under it; the server thread takes it only to copy state.
// Invariants
//   While holding_ (a write is in progress) requests wait in deferred_
//   instead of seeing half-written content; end_write serves them.
//   An INCR transfer keeps its own reference to the data, so replacing the
//   content never cuts a transfer short.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "common/unique_fd.h"
#include "paste/clipboard.h"
#include "platform/linux/x11_selection.h"

namespace parlowen::platform_linux {

class SelectionOwner {
 public:
  // One target of the content: the data and how it is labelled.
  struct Item {
    xcb_atom_t target = XCB_ATOM_NONE;
    xcb_atom_t type = XCB_ATOM_NONE;
    std::uint8_t format = 8;  // bits per item: 8, 16 or 32
    std::shared_ptr<const std::vector<std::uint8_t>> data;
    bool counts_as_fetch = true;  // false for the password-manager hint
    // The password-manager hint the content came with from the program it was
    // copied from, as opposed to the one we add to keep our own text out of
    // clipboard histories.
    bool copied_secret = false;
  };

  // Connects to $DISPLAY and starts the server thread; nullptr on failure.
  [[nodiscard]] static std::unique_ptr<SelectionOwner> create(const SelectionAtoms& atoms);
  ~SelectionOwner();
  SelectionOwner(const SelectionOwner&) = delete;
  SelectionOwner& operator=(const SelectionOwner&) = delete;

  [[nodiscard]] xcb_window_t window() const { return window_; }
  [[nodiscard]] bool broken() const { return xcb_connection_has_error(connection_.get()) != 0; }

  // Starts a write: requests wait until end_write().
  void begin_write();
  // Takes the clipboard with no content, stamped `time` (the server's
  // time); one round trip. False when the clipboard could not be taken.
  [[nodiscard]] bool take_ownership(xcb_timestamp_t time);
  // Adds `item` to the content being written, replacing one of the same
  // target. Our own hint replacing the hint of a copied secret leaves the
  // content a copied secret.
  void stage(Item item);
  // Drops what was staged.
  void clear_staged();
  // Publishes what was staged (when the clipboard is still ours) and serves
  // the requests that waited.
  void end_write();

  // Whether our published content carries the password-manager hint we added
  // ourselves (not one it was copied with). Any thread.
  [[nodiscard]] bool carries_own_hint();

  // Completed fetches of our content's data targets by other programs.
  [[nodiscard]] std::uint64_t fetch_count() const { return fetches_.load(); }

  // How a hand-over to the clipboard manager ended.
  enum class HandOver {
    NothingToKeep,  // the clipboard is not ours, or we own it with no content
    Withheld,       // the content is a copied secret: no manager may keep it
    NoManager,      // nobody owns CLIPBOARD_MANAGER
    Saved,          // the manager answered that it keeps the content
    Refused,        // the manager answered that it could not
    NoAnswer,       // the manager did not answer within the limit
  };
  // Asks the clipboard manager to keep our content: converts
  // CLIPBOARD_MANAGER to SAVE_TARGETS, naming every target of the content
  // except the password-manager hint (ours, added to keep our text out of
  // histories; the hand-over is the user's wish to keep the content), and
  // waits up to `limit` for the answer while the server thread goes on
  // serving the manager's requests, INCR included. Returns at once when there
  // is nothing to keep, the content is a copied secret, or there is no
  // manager. Any thread but the server's.
  [[nodiscard]] HandOver hand_over_to_manager(std::chrono::milliseconds limit);

 private:
  struct Transfer;  // an INCR transfer in progress
  SelectionOwner(XcbConnection connection, xcb_window_t window, const SelectionAtoms& atoms, UniqueFd wake);
  [[nodiscard]] xcb_connection_t* c() const { return connection_.get(); }

  void run(std::stop_token stop);
  void handle(const xcb_generic_event_t& event);
  void serve(const xcb_selection_request_event_t& request);
  void continue_transfer(xcb_window_t requestor, xcb_atom_t property);
  void expire_transfers();
  void wake();

  XcbConnection connection_;
  const xcb_window_t window_;
  const SelectionAtoms atoms_;
  const std::size_t chunk_bytes_;  // largest property written in one request
  UniqueFd wake_;                  // eventfd that interrupts the server's poll

  std::mutex mutex_;
  std::shared_ptr<const std::vector<Item>> items_;  // guarded by mutex_; null when the clipboard is not ours
  xcb_timestamp_t owned_at_ = 0;                    // guarded by mutex_
  bool holding_ = false;                            // guarded by mutex_
  // The manager's answer to our SAVE_TARGETS request: set by the server
  // thread, awaited by hand_over_to_manager. Guarded by mutex_.
  std::optional<bool> save_answer_;
  bool awaiting_save_ = false;  // guarded by mutex_
  std::condition_variable save_answered_;

  std::vector<Item> staged_;  // writer thread only
  bool taken_ = false;        // writer thread only: take_ownership succeeded in this write

  std::vector<xcb_selection_request_event_t> deferred_;  // server thread only
  std::vector<std::unique_ptr<Transfer>> transfers_;     // server thread only
  std::atomic<std::uint64_t> fetches_{0};
  std::jthread thread_;  // last: joined before the state it uses dies
};

}  // namespace parlowen::platform_linux
