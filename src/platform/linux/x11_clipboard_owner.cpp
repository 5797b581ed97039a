// Owning the CLIPBOARD selection and serving its targets, INCR included.
#include "platform/linux/x11_clipboard_owner.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "common/trace.h"

namespace parlowen::platform_linux {
namespace {

using std::chrono::steady_clock;
// A requestor that stops taking chunks for this long is given up.
constexpr std::chrono::seconds kTransferIdleLimit{5};
// Data above this goes out incrementally (also bounded by the server's
// largest request).
constexpr std::size_t kIncrThreshold = 256 * 1024;

}  // namespace

// One INCR transfer in progress, identified by requestor and property together. serve() creates
// it, continue_transfer() advances offset on each deletion of the property, and expire_transfers()
// drops it once the deadline passes. The item is a copy that shares its data, so a later write
// that replaces items_ does not disturb a running transfer.
struct SelectionOwner::Transfer {
  xcb_window_t requestor = XCB_NONE;
  xcb_atom_t property = XCB_ATOM_NONE;
  Item item;
  std::size_t offset = 0;
  bool end_sent = false;  // the empty chunk that ends the transfer is written
  steady_clock::time_point deadline;
};

// Each failure returns null before the constructor runs, so the serving thread starts only with a
// window and a wake descriptor in place.
std::unique_ptr<SelectionOwner> SelectionOwner::create(const SelectionAtoms& atoms) {
  auto display = connect_display();
  if (!display) return nullptr;
  const xcb_window_t window = create_selection_window(display->connection.get(), display->root);
  if (window == XCB_NONE) return nullptr;
  UniqueFd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  if (!wake) return nullptr;
  return std::unique_ptr<SelectionOwner>(
      new SelectionOwner(std::move(display->connection), window, atoms, std::move(wake)));
}

// run() starts as soon as thread_ is built, so whatever it uses must be initialized before that
// member. The maximum request length counts 4-byte units: 65535 units make 262140 bytes, less 64
// is 262076, which is below kIncrThreshold and becomes the chunk size.
SelectionOwner::SelectionOwner(XcbConnection connection, xcb_window_t window, const SelectionAtoms& atoms,
                               UniqueFd wake)
    : connection_(std::move(connection)),
      window_(window),
      atoms_(atoms),
      // The request header and the property request's own fields take a little room.
      chunk_bytes_(std::min<std::size_t>(kIncrThreshold, xcb_get_maximum_request_length(connection_.get()) * 4 - 64)),
      wake_(std::move(wake)),
      thread_([this](std::stop_token stop) { run(stop); }) {}

SelectionOwner::~SelectionOwner() {
  // The stop request must precede the wake: run() may be in a poll without a timeout, and once
  // woken it has to find the request, or join() would wait on.
  thread_.request_stop();
  wake();
  thread_.join();
}

// The eventfd keeps its count until run() reads it, so a wake sent before the poll is not lost,
// and several wakes merge into one pass.
void SelectionOwner::wake() {
  const std::uint64_t one = 1;
  (void)::write(wake_.get(), &one, sizeof one);
}

// A write runs begin_write(), take_ownership(), stage() for each entry, end_write(). While
// holding_ is set, handle() puts requests aside, so no requestor sees the empty list that stands
// between the claim and the publication.
void SelectionOwner::begin_write() {
  std::lock_guard lock(mutex_);
  holding_ = true;
  staged_.clear();
  taken_ = false;
}

// Claims the clipboard with an empty list and returns whether the claim held. A null items_ means
// the clipboard is not ours; an empty list means it is ours without content.
bool SelectionOwner::take_ownership(xcb_timestamp_t time) {
  staged_.clear();
  if (taken_) return true;  // already ours in this write: emptying again needs no new claim
  {
    std::lock_guard lock(mutex_);
    // Set before the claim goes out, so that a SelectionClear following it can reset items_ and
    // end_write() notices. Set after the reply, it could undo that reset.
    items_ = std::make_shared<const std::vector<Item>>();
    owned_at_ = time;
  }
  xcb_set_selection_owner(c(), window_, atoms_.clipboard, time);
  // The reply comes after the claim was processed: it tells whether the claim held.
  XcbPtr<xcb_get_selection_owner_reply_t> owner{
      xcb_get_selection_owner_reply(c(), xcb_get_selection_owner(c(), atoms_.clipboard), nullptr)};
  wake();  // waiting for the reply may have read events into the queue the server thread serves
  taken_ = owner && owner->owner == window_;
  if (!taken_) {
    std::lock_guard lock(mutex_);
    items_.reset();
  }
  return taken_;
}

// Replaces an entry of the same target but keeps its secret mark. If the content's own hint is
// staged with copied_secret true and the program's hint follows with false, the later bytes win
// and the mark stays true, so hand_over_to_manager() still withholds the content.
void SelectionOwner::stage(Item item) {
  std::erase_if(staged_, [&](const Item& i) {
    if (i.target != item.target) return false;
    item.copied_secret = item.copied_secret || i.copied_secret;
    return true;
  });
  staged_.push_back(std::move(item));
}

void SelectionOwner::clear_staged() { staged_.clear(); }

void SelectionOwner::end_write() {
  {
    std::lock_guard lock(mutex_);
    // A SelectionClear may have come in meanwhile: then the clipboard is
    // another program's and our content is not published.
    if (taken_ && items_) items_ = std::make_shared<const std::vector<Item>>(std::move(staged_));
    // Cleared under the same lock as the publication, so run() cannot resume serving while the
    // empty list is still in place.
    holding_ = false;
  }
  staged_.clear();
  taken_ = false;
  // Deferred requests have already left the connection, so the poll would not return for them
  // without this.
  wake();
}

bool SelectionOwner::carries_own_hint() {
  std::lock_guard lock(mutex_);
  return items_ && std::ranges::any_of(*items_, [&](const Item& item) {
           return item.target == atoms_.password_hint && !item.copied_secret;
         });
}

// Asks the clipboard manager to save the content, then only waits: the server thread serves the
// manager's fetches and receives its answer in handle(). Calling this on the server thread would
// therefore block the very work it waits for.
SelectionOwner::HandOver SelectionOwner::hand_over_to_manager(std::chrono::milliseconds limit) {
  std::shared_ptr<const std::vector<Item>> items;
  {
    std::lock_guard lock(mutex_);
    items = items_;
  }
  if (items && std::ranges::any_of(*items, &Item::copied_secret)) return HandOver::Withheld;
  std::vector<xcb_atom_t> targets;
  if (items)
    for (const Item& item : *items)
      if (item.target != atoms_.password_hint) targets.push_back(item.target);
  // The hint was left out of the targets above, so content consisting of the hint alone also ends
  // here.
  if (targets.empty() || broken()) return HandOver::NothingToKeep;

  XcbPtr<xcb_get_selection_owner_reply_t> manager{
      xcb_get_selection_owner_reply(c(), xcb_get_selection_owner(c(), atoms_.clipboard_manager), nullptr)};
  wake();  // waiting for the reply may have read events into the queue the server thread serves
  if (!manager || manager->owner == XCB_NONE) return HandOver::NoManager;

  {
    // Armed before the request is sent, because handle() drops an answer that arrives while
    // awaiting_save_ is false.
    std::lock_guard lock(mutex_);
    save_answer_.reset();
    awaiting_save_ = true;
  }
  // The list has to be on the window before the conversion request that names it; the server
  // handles one connection's requests in order.
  xcb_change_property(c(), XCB_PROP_MODE_REPLACE, window_, atoms_.save_list, XCB_ATOM_ATOM, 32,
                      static_cast<std::uint32_t>(targets.size()), targets.data());
  xcb_convert_selection(c(), window_, atoms_.clipboard_manager, atoms_.save_targets, atoms_.save_list,
                        XCB_CURRENT_TIME);
  xcb_flush(c());

  std::unique_lock lock(mutex_);
  // The wait releases the lock so that handle() can store the answer. The predicate also covers an
  // answer that came before the wait began.
  save_answered_.wait_for(lock, limit, [this] { return save_answer_.has_value(); });
  awaiting_save_ = false;
  if (!save_answer_) return HandOver::NoAnswer;
  return *save_answer_ ? HandOver::Saved : HandOver::Refused;
}

// Each pass drains the events, serves deferred requests, drops stalled transfers, flushes and then
// sleeps. The flush must come before the poll, or replies could stay in the output buffer while
// requestors wait for them.
void SelectionOwner::run(std::stop_token stop) {
  while (!stop.stop_requested() && !broken()) {
    while (EventPtr e{xcb_poll_for_event(c())}) handle(*e);
    bool holding;
    {
      std::lock_guard lock(mutex_);
      holding = holding_;
    }
    if (!holding && !deferred_.empty()) {
      // serve() locks mutex_ itself, which is why holding_ was copied and the lock released first.
      const auto waiting = std::exchange(deferred_, {});
      for (const auto& request : waiting) serve(request);
    }
    expire_transfers();
    xcb_flush(c());

    pollfd fds[2] = {{xcb_get_file_descriptor(c()), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    // Without transfers only an event or a wake ends the sleep. With one, the loop looks at least
    // once a second, so a stalled transfer goes within about a second of its deadline.
    const int timeout_ms = transfers_.empty() ? -1 : 1000;
    if (::poll(fds, 2, timeout_ms) > 0 && (fds[1].revents & POLLIN)) {
      // Reading sets the eventfd back to zero; otherwise each later poll would return at once.
      std::uint64_t count = 0;
      (void)::read(wake_.get(), &count, sizeof count);
    }
  }
}

void SelectionOwner::handle(const xcb_generic_event_t& event) {
  switch (event_type(event)) {
    case XCB_SELECTION_REQUEST: {
      const auto& request = reinterpret_cast<const xcb_selection_request_event_t&>(event);
      // The break below leaves this scope and frees the lock before serve() takes it again.
      std::lock_guard lock(mutex_);
      if (holding_) {
        deferred_.push_back(request);
        return;
      }
      break;
    }
    case XCB_SELECTION_CLEAR: {
      const auto& clear = reinterpret_cast<const xcb_selection_clear_event_t&>(event);
      std::lock_guard lock(mutex_);
      // A clear older than our latest claim belongs to an earlier ownership.
      if (clear.selection == atoms_.clipboard && (owned_at_ == XCB_CURRENT_TIME || clear.time >= owned_at_))
        items_.reset();
      return;
    }
    case XCB_SELECTION_NOTIFY: {
      const auto& n = reinterpret_cast<const xcb_selection_notify_event_t&>(event);
      if (n.requestor != window_ || n.selection != atoms_.clipboard_manager || n.target != atoms_.save_targets) return;
      {
        std::lock_guard lock(mutex_);
        if (!awaiting_save_) return;
        // A notify without a property is the manager's refusal.
        save_answer_ = n.property != XCB_NONE;
      }
      save_answered_.notify_all();
      return;
    }
    case XCB_PROPERTY_NOTIFY: {
      const auto& p = reinterpret_cast<const xcb_property_notify_event_t&>(event);
      // Our own chunk writes raise PropertyNotify too, with the state NewValue; only a deletion
      // asks for more.
      if (p.state == XCB_PROPERTY_DELETE) continue_transfer(p.window, p.atom);
      return;
    }
    default:
      return;  // errors of requests to windows that vanished, MappingNotify, ...
  }
  serve(reinterpret_cast<const xcb_selection_request_event_t&>(event));
}

// Answers one request from a snapshot of items_, so a write or a SelectionClear meanwhile cannot
// change the list under it. Each request gets one notify; property None in it tells the requestor
// that the clipboard is not ours or the target is not offered.
void SelectionOwner::serve(const xcb_selection_request_event_t& request) {
  std::shared_ptr<const std::vector<Item>> items;
  xcb_timestamp_t owned_at;
  {
    std::lock_guard lock(mutex_);
    items = items_;
    owned_at = owned_at_;
  }
  // Obsolete requestors name no property: the target doubles as one.
  const xcb_atom_t property = request.property == XCB_NONE ? request.target : request.property;
  bool answered = false;
  if (items && request.selection == atoms_.clipboard) {
    if (request.target == atoms_.targets) {
      std::vector<xcb_atom_t> list{atoms_.targets, atoms_.timestamp};
      for (const Item& item : *items) list.push_back(item.target);
      xcb_change_property(c(), XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32,
                          static_cast<std::uint32_t>(list.size()), list.data());
      answered = true;
    } else if (request.target == atoms_.timestamp) {
      xcb_change_property(c(), XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_INTEGER, 32, 1, &owned_at);
      answered = true;
    } else if (const auto it = std::ranges::find(*items, request.target, &Item::target); it != items->end()) {
      const std::size_t size = it->data->size();
      const std::size_t unit = it->format / 8;
      if (size > chunk_bytes_) {
        // Incremental: announce the size; each deletion of the property by
        // the requestor asks for the next chunk.
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        // Watching starts before the property is written, so that a quick deletion is not missed.
        xcb_change_window_attributes(c(), request.requestor, XCB_CW_EVENT_MASK, &mask);
        const auto announced = static_cast<std::uint32_t>(std::min<std::size_t>(size, UINT32_MAX));
        xcb_change_property(c(), XCB_PROP_MODE_REPLACE, request.requestor, property, atoms_.incr, 32, 1, &announced);
        // A repeated request for the same window and property starts over; a leftover entry would
        // be found first by continue_transfer().
        std::erase_if(transfers_, [&](const auto& t) { return t->requestor == request.requestor && t->property == property; });
        transfers_.push_back(std::make_unique<Transfer>(
            Transfer{request.requestor, property, *it, 0, false, steady_clock::now() + kTransferIdleLimit}));
      } else {
        xcb_change_property(c(), XCB_PROP_MODE_REPLACE, request.requestor, property, it->type, it->format,
                            static_cast<std::uint32_t>(size / unit), it->data->data());
        if (it->counts_as_fetch) {
          ++fetches_;
          trace_step("fetched");
        }
      }
      answered = true;
    }
  }
  send_selection_notify(c(), request, answered ? property : xcb_atom_t{XCB_NONE});
}

// Writes the next chunk after a deletion. With chunks of 262076 bytes, 600000 bytes go out as
// 262076, 262076 and 75848, then an empty chunk; the deletion of that one removes the transfer.
void SelectionOwner::continue_transfer(xcb_window_t requestor, xcb_atom_t property) {
  const auto it = std::ranges::find_if(
      transfers_, [&](const auto& t) { return t->requestor == requestor && t->property == property; });
  if (it == transfers_.end()) return;
  Transfer& t = **it;
  if (t.end_sent) {
    // The requestor took the empty chunk: done. Stop watching its window
    // unless another transfer still goes there.
    transfers_.erase(it);
    // Uses the parameter, since t refers to the transfer just erased.
    if (std::ranges::none_of(transfers_, [&](const auto& other) { return other->requestor == requestor; })) {
      const std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
      xcb_change_window_attributes(c(), requestor, XCB_CW_EVENT_MASK, &none);
    }
    return;
  }
  const std::vector<std::uint8_t>& data = *t.item.data;
  const std::size_t unit = t.item.format / 8;
  // Rounded down to whole items so that none is split between chunks; once all data is sent the
  // remainder is 0, which makes the closing chunk.
  const std::size_t length = std::min(chunk_bytes_ / unit * unit, data.size() - t.offset);
  xcb_change_property(c(), XCB_PROP_MODE_REPLACE, requestor, property, t.item.type, t.item.format,
                      static_cast<std::uint32_t>(length / unit), data.data() + t.offset);
  t.offset += length;
  if (length == 0) {
    t.end_sent = true;
    // Counted only here, after the requestor has deleted every data chunk, so an abandoned
    // transfer is no fetch.
    if (t.item.counts_as_fetch) {
      ++fetches_;
      trace_step("fetched");
    }
  }
  // Renewed with each chunk: the limit bounds the pause between deletions, not the whole transfer.
  t.deadline = steady_clock::now() + kTransferIdleLimit;
}

// The requestor gets no message; a deletion that comes later finds no transfer in
// continue_transfer() and is ignored.
void SelectionOwner::expire_transfers() {
  const auto now = steady_clock::now();
  std::erase_if(transfers_, [&](const auto& t) { return t->deadline <= now; });
}

}  // namespace parlowen::platform_linux
