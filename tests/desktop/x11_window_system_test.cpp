// The X11 window system against a real X server with openbox running.
#include <gtest/gtest.h>

#include "desktop/test_display.h"
#include "platform/linux/factories.h"

namespace parlowen::platform_linux {
namespace {

using testing::eventually;

class X11Windows : public testing::DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    if (IsSkipped()) return;
    user_ = std::make_unique<testing::TestDisplay>();
    auto made = make_x11_window_system();
    ASSERT_TRUE(made.has_value());
    windows_ = std::move(*made);
  }

  bool in_front(WindowHandle w) {
    return eventually([&] { return windows_->foreground_window() == w; });
  }

  std::unique_ptr<testing::TestDisplay> user_;
  std::unique_ptr<WindowSystem> windows_;
};

TEST_F(X11Windows, ActivationSwitchesTheForegroundBetweenTwoWindows) {
  const WindowHandle a = user_->open_window("first");
  const WindowHandle b = user_->open_window("second");
  windows_->activate_window(a);
  EXPECT_TRUE(in_front(a));
  windows_->activate_window(b);
  EXPECT_TRUE(in_front(b));
  windows_->activate_window(a);
  EXPECT_TRUE(in_front(a));

  EXPECT_TRUE(windows_->window_exists(a));
  EXPECT_FALSE(windows_->window_exists(kNoWindow));
  user_->close_window(a);
  EXPECT_FALSE(windows_->window_exists(a));
  windows_->activate_window(a);  // gone: ignored, no error
  EXPECT_NE(windows_->foreground_window(), a);
  user_->close_window(b);
}

TEST_F(X11Windows, ActivationRestoresAMinimisedWindow) {
  const WindowHandle a = user_->open_window("minimised");
  const WindowHandle b = user_->open_window("other");
  EXPECT_FALSE(windows_->is_minimized(a));
  user_->minimize(a);
  EXPECT_TRUE(eventually([&] { return windows_->is_minimized(a); }));
  EXPECT_TRUE(in_front(b));
  windows_->activate_window(a);
  EXPECT_TRUE(in_front(a));
  EXPECT_FALSE(windows_->is_minimized(a));
  user_->close_window(a);
  user_->close_window(b);
}

TEST_F(X11Windows, StaleWindowManagerRecordFallsBackToTheInputFocus) {
  // A window manager that exited leaves its check window's id on the root;
  // its last active window must not be taken for the foreground.
  const WindowHandle live_check = user_->root_window_property("_NET_SUPPORTING_WM_CHECK");
  ASSERT_NE(live_check, kNoWindow) << "openbox should be running";
  const WindowHandle managed = user_->open_window("managed");
  windows_->activate_window(managed);
  ASSERT_TRUE(in_front(managed));

  const WindowHandle dead = user_->open_unmanaged_window();
  user_->close_window(dead);
  const WindowHandle focused = user_->open_unmanaged_window();
  user_->set_root_window_property("_NET_SUPPORTING_WM_CHECK", dead);
  user_->focus(focused);
  EXPECT_EQ(windows_->foreground_window(), focused);

  user_->set_root_window_property("_NET_SUPPORTING_WM_CHECK", live_check);
  user_->close_window(focused);
  user_->close_window(managed);
}

TEST_F(X11Windows, ModifierKeysHeld) {
  EXPECT_FALSE(windows_->modifier_keys_held());
  for (const char* key : {"Control_L", "Control_R", "Shift_L", "Shift_R", "Alt_L", "Super_L"}) {
    SCOPED_TRACE(key);
    user_->press(key);
    EXPECT_TRUE(windows_->modifier_keys_held());
    user_->release(key);
    EXPECT_FALSE(windows_->modifier_keys_held());
  }
  user_->press("a");
  EXPECT_FALSE(windows_->modifier_keys_held());
  user_->release("a");
}

}  // namespace
}  // namespace parlowen::platform_linux
