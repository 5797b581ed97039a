// The X11 global-shortcut service against a real X server, driven by XTest.
#include <gtest/gtest.h>

#include <thread>

#include "common/channel.h"
#include "desktop/test_display.h"
#include "platform/linux/factories.h"

namespace parlowen::platform_linux {
namespace {

using hotkey::Key;
using hotkey::KeyState;
using hotkey::Shortcut;
using hotkey::ShortcutError;

constexpr unsigned kXControl = 1u << 2;  // ControlMask
constexpr unsigned kXAlt = 1u << 3;      // Mod1Mask
constexpr unsigned kXNumLock = 1u << 4;  // Mod2Mask
const Shortcut kCtrlAltSpace{hotkey::kModCtrl | hotkey::kModAlt, Key::Space};
const Shortcut kCtrlAltK{hotkey::kModCtrl | hotkey::kModAlt, Key::K};

struct Event {
  Shortcut shortcut;
  KeyState state;
};

class X11Hotkeys : public testing::DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    if (IsSkipped()) return;
    user_ = std::make_unique<testing::TestDisplay>();
    service_ = make_service(events_);
  }

  static std::unique_ptr<hotkey::GlobalShortcuts> make_service(Channel<Event>& events) {
    auto service = make_x11_global_shortcuts([&events](const Shortcut& s, KeyState k) { events.send({s, k}); });
    EXPECT_TRUE(service.has_value());
    return service ? std::move(*service) : nullptr;
  }

  // The next event, or nullopt when none comes within `limit`.
  std::optional<Event> next(std::chrono::milliseconds limit = std::chrono::milliseconds(2000)) {
    return events_.receive_for(limit);
  }

  void expect_event(const Shortcut& s, KeyState state) {
    const auto e = next();
    ASSERT_TRUE(e.has_value()) << (state == KeyState::Pressed ? "no press" : "no release");
    EXPECT_EQ(hotkey::accelerator_text(e->shortcut), hotkey::accelerator_text(s));
    EXPECT_EQ(e->state, state);
  }

  std::unique_ptr<testing::TestDisplay> user_;
  Channel<Event> events_;
  std::unique_ptr<hotkey::GlobalShortcuts> service_;
};

TEST_F(X11Hotkeys, GrabReportsPressAndReleaseWhateverTheLockKeys) {
  ASSERT_TRUE(service_->register_shortcut(kCtrlAltSpace).has_value());
  for (const char* lock : {"", "Num_Lock", "Caps_Lock"}) {
    SCOPED_TRACE(*lock ? lock : "no lock");
    if (*lock) user_->press(lock), user_->release(lock);  // switches the lock on
    user_->press("Control_L");
    user_->press("Alt_L");
    user_->press("space");
    expect_event(kCtrlAltSpace, KeyState::Pressed);
    // The modifiers go up first: the release still belongs to the shortcut.
    user_->release("Control_L");
    user_->release("Alt_L");
    user_->release("space");
    expect_event(kCtrlAltSpace, KeyState::Released);
    if (*lock) user_->press(lock), user_->release(lock);  // and off again
  }
  // Space without its modifiers is not the shortcut.
  user_->press("Control_L");
  user_->press("space");
  user_->release("space");
  user_->release("Control_L");
  EXPECT_FALSE(next(std::chrono::milliseconds(200)).has_value());
}

TEST_F(X11Hotkeys, HeldKeyRepeatsAsPressesWithOneRelease) {
  ASSERT_TRUE(service_->register_shortcut(kCtrlAltSpace).has_value());
  user_->set_repeat(100, 20);
  user_->press("Control_L");
  user_->press("Alt_L");
  user_->press("space");
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  user_->release("space");
  user_->release("Alt_L");
  user_->release("Control_L");

  int presses = 0;
  int releases = 0;
  while (const auto e = next(std::chrono::milliseconds(500))) {
    EXPECT_EQ(releases, 0) << "an event after the release";
    (e->state == KeyState::Pressed ? presses : releases)++;
  }
  EXPECT_GE(presses, 3) << "the held key should repeat";
  EXPECT_EQ(releases, 1);
}

TEST_F(X11Hotkeys, CombinationHeldByAnotherClientIsAConflict) {
  // Another program holds only the NumLock variant: the registration fails
  // as a whole and gives back the variants it did get.
  user_->grab_key("k", kXControl | kXAlt | kXNumLock);
  auto held = service_->register_shortcut(kCtrlAltK);
  ASSERT_FALSE(held.has_value());
  EXPECT_EQ(held.error(), ShortcutError::HeldByOther);
  user_->ungrab_key("k", kXControl | kXAlt | kXNumLock);

  // A second service is another client too; it gets every variant now.
  Channel<Event> other_events;
  auto other = make_service(other_events);
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->register_shortcut(kCtrlAltK).has_value());
  EXPECT_EQ(service_->register_shortcut(kCtrlAltK).error(), ShortcutError::HeldByOther);
  ASSERT_TRUE(other->unregister_shortcut(kCtrlAltK).has_value());
  EXPECT_TRUE(service_->register_shortcut(kCtrlAltK).has_value());
  EXPECT_EQ(other->unregister_shortcut(kCtrlAltK).error(), ShortcutError::NotRegistered);
}

}  // namespace
}  // namespace parlowen::platform_linux
