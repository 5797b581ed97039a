// The program's start as the user meets it on the desktop (openbox,
// xcompmgr): the main window comes up with its page and the focus, but when
// the user has clicked into another window while the program was starting,
// the focus stays there; and at no moment does a window of the program sit
// on the screen invisible (mapped, fully transparent), taking clicks.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/program_desktop.h"
#include "desktop/test_display.h"
#include "paste_desktop/paste_target_process.h"
#include "support/test_dir.h"

// After gtest: Xlib's macros (None, Bool, Status) would break its headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace parlowen::testing {
namespace {

using namespace std::chrono_literals;

// The program's windows, through a connection of the test's own.
class ProgramWindows {
 public:
  explicit ProgramWindows(pid_t pid) : pid_(pid), display_(XOpenDisplay(nullptr)) {
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });  // windows come and go while walked
  }
  ~ProgramWindows() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  ProgramWindows(const ProgramWindows&) = delete;
  ProgramWindows& operator=(const ProgramWindows&) = delete;

  bool owns(Window w) { return values(w, "_NET_WM_PID") == std::vector<unsigned long>{static_cast<unsigned long>(pid_)}; }

  // Whether the main window is mapped, shown or not (its opacity aside).
  bool main_mapped() {
    bool mapped = false;
    walk([&](Window w) {
      XWindowAttributes attributes{};
      mapped = mapped || (owns(w) && title(w) == kMainTitle && XGetWindowAttributes(display_, w, &attributes) != 0 &&
                          attributes.map_state == IsViewable);
    });
    return mapped;
  }

  // Those mapped and fully transparent (_NET_WM_WINDOW_OPACITY 0): on the
  // screen, taking clicks, yet unseen.
  std::vector<Window> invisible() {
    std::vector<Window> invisible;
    walk([&](Window w) {
      XWindowAttributes attributes{};
      if (owns(w) && values(w, "_NET_WM_WINDOW_OPACITY") == std::vector<unsigned long>{0} &&
          XGetWindowAttributes(display_, w, &attributes) != 0 && attributes.map_state == IsViewable)
        invisible.push_back(w);
    });
    return invisible;
  }

 private:
  // Calls `visit` with every window of the screen.
  void walk(const std::function<void(Window)>& visit) {
    std::vector<Window> stack{DefaultRootWindow(display_)};
    while (!stack.empty()) {
      const Window w = stack.back();
      stack.pop_back();
      visit(w);
      Window root = 0;
      Window parent = 0;
      Window* children = nullptr;
      unsigned count = 0;
      if (XQueryTree(display_, w, &root, &parent, &children, &count) != 0) {
        stack.insert(stack.end(), children, children + count);
        if (children != nullptr) XFree(children);
      }
    }
  }

  std::string title(Window w) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display_, w, XInternAtom(display_, "_NET_WM_NAME", False), 0, 256, False,
                       XInternAtom(display_, "UTF8_STRING", False), &type, &format, &count, &after, &data);
    std::string name;
    if (data != nullptr && format == 8) name.assign(reinterpret_cast<const char*>(data), count);
    if (data != nullptr) XFree(data);
    return name;
  }

  // The CARDINAL items of `w`'s property `name`.
  std::vector<unsigned long> values(Window w, const char* name) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display_, w, XInternAtom(display_, name, False), 0, 4, False, XA_CARDINAL, &type, &format,
                       &count, &after, &data);
    std::vector<unsigned long> items;
    if (data != nullptr && format == 32) items.assign(reinterpret_cast<unsigned long*>(data),
                                                      reinterpret_cast<unsigned long*>(data) + count);
    if (data != nullptr) XFree(data);
    return items;
  }

  pid_t pid_;
  Display* display_;
};

// A click of the first button in the middle of `w`, as the user's.
void click_into(Window w) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, w, &attributes);
  int x = 0;
  int y = 0;
  Window child = 0;
  XTranslateCoordinates(display, w, DefaultRootWindow(display), attributes.width / 2, attributes.height / 2, &x, &y,
                        &child);
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
}

class StartFocus : public DesktopTest {
 protected:
  // Watches the program's windows until its main window is up, at most 60 s;
  // every window seen invisible meanwhile is a failure (reported from any
  // thread). Whether the main window came.
  bool main_window_up() {
    TopWindows screen;
    ProgramWindows windows(program_.pid());
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline && program_.running()) {
      for (const Window w : windows.invisible()) ADD_FAILURE() << "an invisible window " << w << " is on the screen";
      if (screen.window(kMainTitle, program_.pid()).viewable) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  void TearDown() override {
    if (HasFailure()) std::cerr << "--- the program's log:\n" << program_.log();
  }

  TempDir home_;
  Program program_{PARLOWEN_PROGRAM, home_.path()};
};

TEST_F(StartFocus, AStartLeftAloneBringsTheMainWindowForward) {
  program_.start();
  ASSERT_TRUE(main_window_up()) << "no main window";
  TopWindows screen;
  ProgramWindows windows(program_.pid());
  EXPECT_TRUE(eventually([&] { return windows.owns(screen.active_window()); }, 5s)) << "the main window has no focus";
}

// The user opens an editor at once (a GTK entry, which keeps the time of
// the user's last action in its window, as common programs do) and clicks
// into it while the program is still starting.
TEST_F(StartFocus, AWindowTheUserClickedIntoDuringTheStartKeepsTheFocus) {
  program_.start();
  bool main = false;
  std::thread watch([&] { main = main_window_up(); });
  std::optional<PasteTargetProcess> editor;
  editor.emplace(PASTE_TARGET_PROGRAM, "entry", home_.path() / "editor", std::vector<std::string>{});
  bool mapped_before_click = false;
  if (editor->window() != 0) {
    // Not mapped right after the click, which click_into has the server process: the click came first.
    ProgramWindows windows(program_.pid());
    click_into(editor->window());
    mapped_before_click = windows.main_mapped();
  }
  watch.join();
  ASSERT_NE(editor->window(), 0u) << "the editor did not open";
  ASSERT_FALSE(mapped_before_click) << "the main window was up before the click: the case did not happen";
  ASSERT_TRUE(main) << "no main window";
  // The window manager settles the new window's focus right after the map.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(TopWindows().active_window(), editor->window()) << "the main window took the focus";
}

}  // namespace
}  // namespace parlowen::testing
