#pragma once
// What a desktop test needs besides the code under test: a fixture that skips
// outside tests/desktop/session.sh, and a second X client (Xlib + XTest) that
// plays the user and the other programs: presses keys, opens, minimises and
// closes windows, and grabs keys itself.
//
// Single-threaded: each test drives its TestDisplay from the test's thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include <gtest/gtest.h>

// Xlib's headers define macros (None, Status, Bool...) that clash with test
// code; only the handle types are needed here.
typedef struct _XDisplay Display;

namespace parlowen::testing {

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override;
};

// Polls `condition` every 10 ms until it holds or `limit` has passed.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::milliseconds(3000));

class TestDisplay {
 public:
  TestDisplay();  // fails the test when $DISPLAY cannot be opened
  ~TestDisplay();
  TestDisplay(const TestDisplay&) = delete;
  TestDisplay& operator=(const TestDisplay&) = delete;

  // Synthetic key events through XTest, by keysym name ("Control_L", "space").
  void press(std::string_view keysym);
  void release(std::string_view keysym);
  // Sets the server's auto-repeat delay and interval; restored on destruction.
  void set_repeat(unsigned delay_ms, unsigned interval_ms);

  // Opens a mapped top-level window and waits until the window manager
  // manages it. Returns its id.
  std::uint64_t open_window(std::string_view title);
  // An override-redirect window (no window manager involvement), mapped.
  std::uint64_t open_unmanaged_window();
  void close_window(std::uint64_t window);
  void minimize(std::uint64_t window);
  void focus(std::uint64_t window);

  // Passive grab of keysym + modifier mask on the root, as another program.
  void grab_key(std::string_view keysym, unsigned modifiers);
  void ungrab_key(std::string_view keysym, unsigned modifiers);

  // The root window's 32-bit WINDOW property `name`, 0 when unset; and setting it.
  std::uint64_t root_window_property(std::string_view name);
  void set_root_window_property(std::string_view name, std::uint64_t window);

  void sync();

 private:
  unsigned keycode(std::string_view keysym);
  unsigned long atom(std::string_view name);

  Display* display_ = nullptr;
  int saved_delay_ = -1;
  int saved_interval_ = -1;
};

}  // namespace parlowen::testing
