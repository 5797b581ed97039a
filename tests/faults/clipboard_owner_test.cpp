// Another program owns the clipboard and breaks the INCR protocol: it
// announces a large text in chunks, sends one, and then never finishes. The
// snapshot a paste takes first gives up on that format within its step
// limit, keeps the formats the owner did send, and the reader stays usable.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "desktop/test_display.h"
#include "paste/clipboard.h"
#include "platform/linux/x11_clipboard_reader.h"
#include "platform/linux/x11_selection.h"

namespace parlowen::platform_linux {
namespace {

constexpr std::string_view kHtml = "<b>残る形式</b>";

xcb_atom_t intern(xcb_connection_t* c, std::string_view name) {
  XcbPtr<xcb_intern_atom_reply_t> r{xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr)};
  return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// Owns CLIPBOARD on a connection of its own and answers on its own thread:
// TARGETS, text/html whole, UTF8_STRING as an INCR transfer that stops after
// its first chunk.
class BrokenIncrOwner {
 public:
  BrokenIncrOwner() {
    auto display = connect_display();
    if (!display || !atoms_.intern(display->connection.get())) return;
    connection_ = std::move(display->connection);
    html_ = intern(c(), "text/html");
    window_ = create_selection_window(c(), display->root);
    xcb_set_selection_owner(c(), window_, atoms_.clipboard, XCB_CURRENT_TIME);
    XcbPtr<xcb_get_selection_owner_reply_t> owner{
        xcb_get_selection_owner_reply(c(), xcb_get_selection_owner(c(), atoms_.clipboard), nullptr)};
    owns_ = owner && owner->owner == window_;
    thread_ = std::thread([this] { serve(); });
  }
  ~BrokenIncrOwner() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  [[nodiscard]] bool owns() const { return owns_; }
  [[nodiscard]] int chunks_sent() const { return chunks_.load(); }

 private:
  [[nodiscard]] xcb_connection_t* c() const { return connection_.get(); }

  void notify(const xcb_selection_request_event_t& r, xcb_atom_t property) { send_selection_notify(c(), r, property); }

  void serve() {
    xcb_window_t incr_requestor = XCB_NONE;
    xcb_atom_t incr_property = XCB_ATOM_NONE;
    while (!stop_.load()) {
      EventPtr e{xcb_poll_for_event(c())};
      if (!e) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      if (event_type(*e) == XCB_SELECTION_REQUEST) {
        const auto& r = reinterpret_cast<const xcb_selection_request_event_t&>(*e);
        if (r.target == atoms_.targets) {
          const xcb_atom_t offered[] = {atoms_.targets, atoms_.utf8_string, html_};
          xcb_change_property(c(), XCB_PROP_MODE_REPLACE, r.requestor, r.property, XCB_ATOM_ATOM, 32, 3, offered);
          notify(r, r.property);
        } else if (r.target == html_) {
          xcb_change_property(c(), XCB_PROP_MODE_REPLACE, r.requestor, r.property, html_, 8,
                              static_cast<std::uint32_t>(kHtml.size()), kHtml.data());
          notify(r, r.property);
        } else if (r.target == atoms_.utf8_string) {
          // Watch the requestor's property: its deletion asks for the next chunk.
          const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
          xcb_change_window_attributes(c(), r.requestor, XCB_CW_EVENT_MASK, &mask);
          const std::uint32_t announced = 1 << 20;
          xcb_change_property(c(), XCB_PROP_MODE_REPLACE, r.requestor, r.property, atoms_.incr, 32, 1, &announced);
          incr_requestor = r.requestor;
          incr_property = r.property;
          notify(r, r.property);
        } else {
          notify(r, XCB_ATOM_NONE);
        }
      } else if (event_type(*e) == XCB_PROPERTY_NOTIFY) {
        const auto& p = reinterpret_cast<const xcb_property_notify_event_t&>(*e);
        // The first chunk only; the rest and the closing empty chunk never come.
        if (p.window == incr_requestor && p.atom == incr_property && p.state == XCB_PROPERTY_DELETE &&
            chunks_.load() == 0) {
          const std::string chunk(4096, 'a');
          xcb_change_property(c(), XCB_PROP_MODE_REPLACE, p.window, p.atom, atoms_.utf8_string, 8,
                              static_cast<std::uint32_t>(chunk.size()), chunk.data());
          xcb_flush(c());
          chunks_.fetch_add(1);
        }
      }
    }
  }

  XcbConnection connection_;
  SelectionAtoms atoms_;
  xcb_atom_t html_ = XCB_ATOM_NONE;
  xcb_window_t window_ = XCB_NONE;
  bool owns_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> chunks_{0};
  std::thread thread_;
};

using ClipboardOwnerFault = testing::DesktopTest;

TEST_F(ClipboardOwnerFault, AnIncrTransferThatNeverEndsLosesOnlyThatFormat) {
  BrokenIncrOwner owner;
  ASSERT_TRUE(owner.owns());
  auto reader = SelectionReader::create();
  ASSERT_NE(reader, nullptr);

  const auto targets = reader->list_targets();
  ASSERT_TRUE(targets.has_value()) << targets.error();
  ASSERT_EQ(targets->size(), 3u);
  const auto snapshot = paste::snapshot_clipboard(*targets, *reader);
  reader->finish();
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
  EXPECT_EQ(owner.chunks_sent(), 1);
  EXPECT_EQ(snapshot->failed, 1u);  // the broken text
  ASSERT_EQ(snapshot->entries.size(), 1u);
  EXPECT_EQ(std::string(snapshot->entries[0].bytes.begin(), snapshot->entries[0].bytes.end()), kHtml);

  // The same reader takes the next snapshot as usual.
  const auto again = reader->list_targets();
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(again->size(), 3u);
}

}  // namespace
}  // namespace parlowen::platform_linux
