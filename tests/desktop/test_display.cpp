// The desktop tests' own X client.
#include "desktop/test_display.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cstdlib>
#include <string>
#include <thread>

namespace parlowen::testing {

void DesktopTest::SetUp() {
  if (std::getenv("PARLOWEN_DESKTOP_SESSION") == nullptr)
    GTEST_SKIP() << "needs the desktop session: run under tests/desktop/session.sh";
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TestDisplay::TestDisplay() : display_(XOpenDisplay(nullptr)) {
  if (display_ == nullptr) ADD_FAILURE() << "cannot open the display";
}

TestDisplay::~TestDisplay() {
  if (display_ == nullptr) return;
  if (saved_delay_ >= 0)
    XkbSetAutoRepeatRate(display_, XkbUseCoreKbd, static_cast<unsigned>(saved_delay_),
                         static_cast<unsigned>(saved_interval_));
  XCloseDisplay(display_);
}

unsigned TestDisplay::keycode(std::string_view keysym) {
  const KeySym sym = XStringToKeysym(std::string(keysym).c_str());
  const unsigned code = XKeysymToKeycode(display_, sym);
  EXPECT_NE(code, 0u) << "no key for " << keysym;
  return code;
}

unsigned long TestDisplay::atom(std::string_view name) {
  return XInternAtom(display_, std::string(name).c_str(), False);
}

void TestDisplay::press(std::string_view keysym) {
  XTestFakeKeyEvent(display_, keycode(keysym), True, CurrentTime);
  XSync(display_, False);
}

void TestDisplay::release(std::string_view keysym) {
  XTestFakeKeyEvent(display_, keycode(keysym), False, CurrentTime);
  XSync(display_, False);
}

void TestDisplay::set_repeat(unsigned delay_ms, unsigned interval_ms) {
  if (saved_delay_ < 0) {
    unsigned delay = 0;
    unsigned interval = 0;
    XkbGetAutoRepeatRate(display_, XkbUseCoreKbd, &delay, &interval);
    saved_delay_ = static_cast<int>(delay);
    saved_interval_ = static_cast<int>(interval);
  }
  XkbSetAutoRepeatRate(display_, XkbUseCoreKbd, delay_ms, interval_ms);
  XSync(display_, False);
}

std::uint64_t TestDisplay::open_window(std::string_view title) {
  const Window root = DefaultRootWindow(display_);
  const Window w = XCreateSimpleWindow(display_, root, 100, 100, 300, 200, 0, 0, 0xffffff);
  XStoreName(display_, w, std::string(title).c_str());
  XMapWindow(display_, w);
  XSync(display_, False);
  // Managed once the window manager has given it a WM_STATE.
  const Atom wm_state = atom("WM_STATE");
  const bool managed = eventually([&] {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display_, w, wm_state, 0, 2, False, AnyPropertyType, &type, &format, &count, &after, &data);
    if (data != nullptr) XFree(data);
    return type != 0;
  });
  EXPECT_TRUE(managed) << "the window manager did not take " << title;
  return w;
}

std::uint64_t TestDisplay::open_unmanaged_window() {
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  const Window w = XCreateWindow(display_, DefaultRootWindow(display_), 10, 10, 50, 50, 0, CopyFromParent,
                                 InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
  XMapRaised(display_, w);
  XSync(display_, False);
  return w;
}

void TestDisplay::close_window(std::uint64_t window) {
  XDestroyWindow(display_, window);
  XSync(display_, False);
}

void TestDisplay::minimize(std::uint64_t window) {
  XIconifyWindow(display_, window, DefaultScreen(display_));
  XSync(display_, False);
}

void TestDisplay::focus(std::uint64_t window) {
  XSetInputFocus(display_, window, RevertToParent, CurrentTime);
  XSync(display_, False);
}

void TestDisplay::grab_key(std::string_view keysym, unsigned modifiers) {
  XGrabKey(display_, static_cast<int>(keycode(keysym)), modifiers, DefaultRootWindow(display_), False, GrabModeAsync,
           GrabModeAsync);
  XSync(display_, False);
}

void TestDisplay::ungrab_key(std::string_view keysym, unsigned modifiers) {
  XUngrabKey(display_, static_cast<int>(keycode(keysym)), modifiers, DefaultRootWindow(display_));
  XSync(display_, False);
}

std::uint64_t TestDisplay::root_window_property(std::string_view name) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(display_, DefaultRootWindow(display_), atom(name), 0, 1, False, XA_WINDOW, &type, &format,
                     &count, &after, &data);
  std::uint64_t value = 0;
  if (data != nullptr && count == 1 && format == 32) value = *reinterpret_cast<unsigned long*>(data);
  if (data != nullptr) XFree(data);
  return value;
}

void TestDisplay::set_root_window_property(std::string_view name, std::uint64_t window) {
  const unsigned long value = window;
  XChangeProperty(display_, DefaultRootWindow(display_), atom(name), XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&value), 1);
  XSync(display_, False);
}

void TestDisplay::sync() { XSync(display_, False); }

}  // namespace parlowen::testing
