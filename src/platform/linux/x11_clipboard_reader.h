#pragma once
// Reads the CLIPBOARD selection of whichever program owns it, target by
// target, on a connection of its own: TARGETS first, then each target with
// its size asked before its bytes are fetched. Data sent incrementally (INCR)
// is received chunk by chunk. Also reads the server's time, which taking the
// selection needs.
//
// Threads: one thread at a time (the thread that pastes); the connection's
// events are read only by that thread. Every wait for the owner is limited
// to 1 s per step, so an owner that never answers cannot hang a paste.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "paste/clipboard.h"
#include "platform/linux/x11_selection.h"

namespace parlowen::platform_linux {

class SelectionReader final : public paste::ClipboardFormatReader {
 public:
  // Connects to $DISPLAY; nullptr when it cannot.
  [[nodiscard]] static std::unique_ptr<SelectionReader> create();

  [[nodiscard]] const SelectionAtoms& atoms() const { return atoms_; }
  [[nodiscard]] xcb_window_t root() const { return root_; }

  // The targets the clipboard's owner offers, in its order and without
  // repeats; empty when the clipboard has no owner or the owner offers
  // nothing. The error is "形式を列挙できません（エラー {}）" with ETIMEDOUT
  // when the owner does not answer within 1 s.
  [[nodiscard]] std::expected<std::vector<xcb_atom_t>, std::string> list_targets();

  std::optional<std::uint64_t> clipboard_format_size(paste::ClipboardFormat format, bool enhanced_metafile) override;
  std::optional<Data> read_clipboard_format(paste::ClipboardFormat format, bool enhanced_metafile,
                                            std::uint64_t size) override;
  paste::FormatHandling format_handling(paste::ClipboardFormat format) override;

  // Drops what a read left behind (a fetched target that was not read).
  void finish();

  // The server's current time, for taking the selection; XCB_CURRENT_TIME
  // when the server does not answer within 1 s.
  [[nodiscard]] xcb_timestamp_t server_time();

  // The window that owns the clipboard now; XCB_NONE when nobody does.
  [[nodiscard]] xcb_window_t clipboard_owner();

  [[nodiscard]] bool broken() const { return xcb_connection_has_error(c()) != 0; }

 private:
  SelectionReader(XcbConnection connection, xcb_window_t root, xcb_window_t window, SelectionAtoms atoms)
      : connection_(std::move(connection)), root_(root), window_(window), atoms_(atoms) {}
  [[nodiscard]] xcb_connection_t* c() const { return connection_.get(); }

  // Asks the owner to put `target` into our transfer property; false when
  // it refused or did not answer.
  [[nodiscard]] bool convert(xcb_atom_t target);
  // Receives an INCR transfer that has begun; nullopt when it broke off or
  // grew past the snapshot budget.
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> receive_incremental();
  void delete_transfer_property();

  // The target last fetched by clipboard_format_size: its bytes stay on the
  // server in our property, or, when they came incrementally, here.
  struct Fetched {
    xcb_atom_t target = XCB_ATOM_NONE;
    paste::ClipboardDataLabel label;
    std::optional<std::vector<std::uint8_t>> incremental;
  };

  XcbConnection connection_;
  xcb_window_t root_;
  xcb_window_t window_;
  SelectionAtoms atoms_;
  std::optional<Fetched> fetched_;
  // The owner let one conversion go unanswered: the rest of this snapshot
  // fails at once instead of waiting 1 s for each of up to 1000 targets.
  bool owner_silent_ = false;
};

}  // namespace parlowen::platform_linux
