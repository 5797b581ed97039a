// Reading the CLIPBOARD selection target by target, INCR included.
#include "platform/linux/x11_clipboard_reader.h"

#include <cerrno>

#include <span>

#include <fmt/format.h>

#include "platform/linux/selection_data.h"

namespace parlowen::platform_linux {
namespace {

using std::chrono::steady_clock;
constexpr std::chrono::milliseconds kStepLimit{1000};

// A property read of at most this many 32-bit units in one request.
constexpr std::uint32_t kMaxPropertyUnits = (paste::kSnapshotBudget + 3) / 4;

// The bytes of a property reply's value.
std::span<const std::uint8_t> property_value(xcb_get_property_reply_t& reply) {
  return {static_cast<const std::uint8_t*>(xcb_get_property_value(&reply)),
          static_cast<std::size_t>(xcb_get_property_value_length(&reply))};
}

}  // namespace

std::unique_ptr<SelectionReader> SelectionReader::create() {
  auto display = connect_display();
  if (!display) return nullptr;
  xcb_connection_t* c = display->connection.get();
  SelectionAtoms atoms;
  if (!atoms.intern(c)) return nullptr;
  const xcb_window_t window = create_selection_window(c, display->root);
  if (window == XCB_NONE) return nullptr;
  return std::unique_ptr<SelectionReader>(
      new SelectionReader(std::move(display->connection), display->root, window, atoms));
}

xcb_window_t SelectionReader::clipboard_owner() {
  XcbPtr<xcb_get_selection_owner_reply_t> reply{
      xcb_get_selection_owner_reply(c(), xcb_get_selection_owner(c(), atoms_.clipboard), nullptr)};
  return reply ? reply->owner : xcb_window_t{XCB_NONE};
}

xcb_timestamp_t SelectionReader::server_time() {
  // Appending nothing to a property still reports a change, stamped with
  // the server's time.
  xcb_change_property(c(), XCB_PROP_MODE_APPEND, window_, atoms_.clock, XCB_ATOM_STRING, 8, 0, nullptr);
  xcb_flush(c());
  const xcb_atom_t clock = atoms_.clock;
  const xcb_window_t window = window_;
  EventPtr e = wait_for_event(
      c(),
      [&](const xcb_generic_event_t& ev) {
        if (event_type(ev) != XCB_PROPERTY_NOTIFY) return false;
        const auto& p = reinterpret_cast<const xcb_property_notify_event_t&>(ev);
        return p.window == window && p.atom == clock;
      },
      steady_clock::now() + kStepLimit);
  if (!e) return XCB_CURRENT_TIME;
  return reinterpret_cast<const xcb_property_notify_event_t*>(e.get())->time;
}

bool SelectionReader::convert(xcb_atom_t target) {
  if (owner_silent_) return false;
  delete_transfer_property();
  xcb_convert_selection(c(), window_, atoms_.clipboard, target, atoms_.transfer, XCB_CURRENT_TIME);
  xcb_flush(c());
  const xcb_window_t window = window_;
  const xcb_atom_t selection = atoms_.clipboard;
  EventPtr e = wait_for_event(
      c(),
      [&](const xcb_generic_event_t& ev) {
        if (event_type(ev) != XCB_SELECTION_NOTIFY) return false;
        const auto& n = reinterpret_cast<const xcb_selection_notify_event_t&>(ev);
        return n.requestor == window && n.selection == selection && n.target == target;
      },
      steady_clock::now() + kStepLimit);
  if (!e) {
    owner_silent_ = true;
    return false;
  }
  return reinterpret_cast<const xcb_selection_notify_event_t*>(e.get())->property != XCB_NONE;
}

void SelectionReader::delete_transfer_property() {
  xcb_delete_property(c(), window_, atoms_.transfer);
}

std::expected<std::vector<xcb_atom_t>, std::string> SelectionReader::list_targets() {
  fetched_.reset();
  owner_silent_ = false;
  if (clipboard_owner() == XCB_NONE) return std::vector<xcb_atom_t>{};
  if (!convert(atoms_.targets)) {
    // An owner that refuses TARGETS offers nothing it can name; one that
    // does not answer at all (or a lost connection) is reported.
    if (xcb_connection_has_error(c())) return std::unexpected(fmt::format("形式を列挙できません（エラー {}）", EPIPE));
    if (owner_silent_) return std::unexpected(fmt::format("形式を列挙できません（エラー {}）", ETIMEDOUT));
    return std::vector<xcb_atom_t>{};
  }
  XcbPtr<xcb_get_property_reply_t> reply{xcb_get_property_reply(
      c(), xcb_get_property(c(), 1, window_, atoms_.transfer, XCB_ATOM_ANY, 0, kMaxPropertyUnits), nullptr)};
  if (!reply) return std::vector<xcb_atom_t>{};
  return targets_from_reply(reply->format, property_value(*reply));
}

paste::FormatHandling SelectionReader::format_handling(paste::ClipboardFormat format) {
  return atoms_.is_protocol_target(format) ? paste::FormatHandling::Skip : paste::FormatHandling::Copy;
}

std::optional<std::uint64_t> SelectionReader::clipboard_format_size(paste::ClipboardFormat format, bool) {
  fetched_.reset();
  if (!convert(format)) return std::nullopt;
  // A zero-length read tells the type, the item size and the whole length.
  XcbPtr<xcb_get_property_reply_t> head{xcb_get_property_reply(
      c(), xcb_get_property(c(), 0, window_, atoms_.transfer, XCB_ATOM_ANY, 0, 0), nullptr)};
  if (!head || head->type == XCB_NONE) return std::nullopt;
  if (head->type != atoms_.incr) {
    fetched_ = Fetched{format, {head->type, head->format}, std::nullopt};
    return head->bytes_after;
  }
  // Incremental: deleting the INCR property asks for the first chunk. The
  // chunks carry the real type.
  XcbPtr<xcb_get_property_reply_t> incr_head{xcb_get_property_reply(
      c(), xcb_get_property(c(), 1, window_, atoms_.transfer, XCB_ATOM_ANY, 0, 1), nullptr)};
  fetched_ = Fetched{format, {}, std::nullopt};
  auto data = receive_incremental();
  if (!data) {
    fetched_.reset();
    return std::nullopt;
  }
  fetched_->incremental = std::move(data);
  return fetched_->incremental->size();
}

std::optional<std::vector<std::uint8_t>> SelectionReader::receive_incremental() {
  IncrementalData data;
  const xcb_window_t window = window_;
  const xcb_atom_t transfer = atoms_.transfer;
  for (;;) {
    EventPtr e = wait_for_event(
        c(),
        [&](const xcb_generic_event_t& ev) {
          if (event_type(ev) != XCB_PROPERTY_NOTIFY) return false;
          const auto& p = reinterpret_cast<const xcb_property_notify_event_t&>(ev);
          return p.window == window && p.atom == transfer && p.state == XCB_PROPERTY_NEW_VALUE;
        },
        steady_clock::now() + kStepLimit);
    if (!e) return std::nullopt;
    XcbPtr<xcb_get_property_reply_t> chunk{xcb_get_property_reply(
        c(), xcb_get_property(c(), 1, window_, atoms_.transfer, XCB_ATOM_ANY, 0, kMaxPropertyUnits), nullptr)};
    if (!chunk) return std::nullopt;
    switch (data.add_chunk(chunk->type, chunk->format, property_value(*chunk), chunk->bytes_after)) {
      case IncrementalData::Step::More:
        fetched_->label = data.label();
        break;
      case IncrementalData::Step::Done:
        return std::move(data).take();
      case IncrementalData::Step::Failed:
        return std::nullopt;
    }
  }
}

std::optional<paste::ClipboardFormatReader::Data> SelectionReader::read_clipboard_format(paste::ClipboardFormat format,
                                                                                        bool, std::uint64_t size) {
  if (!fetched_ || fetched_->target != format) return std::nullopt;
  Fetched fetched = std::move(*fetched_);
  fetched_.reset();
  if (fetched.incremental) {
    if (fetched.incremental->size() != size) return std::nullopt;
    return Data{std::move(*fetched.incremental), fetched.label};
  }
  const auto units = static_cast<std::uint32_t>((size + 3) / 4);
  XcbPtr<xcb_get_property_reply_t> reply{xcb_get_property_reply(
      c(), xcb_get_property(c(), 1, window_, atoms_.transfer, XCB_ATOM_ANY, 0, units), nullptr)};
  if (!reply || reply->type != fetched.label.type || reply->bytes_after != 0) return std::nullopt;
  const auto length = static_cast<std::size_t>(xcb_get_property_value_length(reply.get()));  // bytes
  if (length != size) return std::nullopt;
  const auto* bytes = static_cast<const std::uint8_t*>(xcb_get_property_value(reply.get()));
  return Data{std::vector<std::uint8_t>(bytes, bytes + length), fetched.label};
}

void SelectionReader::finish() {
  fetched_.reset();
  delete_transfer_property();
  xcb_flush(c());
}

}  // namespace parlowen::platform_linux
