#pragma once
// The real program as the benchmarks watch it from outside: its own timeline
// (PARLOWEN_TRACE), read as it grows, and its windows as the X server shows
// them, through a connection of the probe's own.

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace parlowen::bench {

using Clock = std::chrono::steady_clock;

// One line of the program's timeline.
struct Step {
  Clock::time_point at;
  std::string name;
  std::uint64_t id = 0;
};

// The program's timeline file, read as it grows.
class Timeline {
 public:
  explicit Timeline(std::filesystem::path path) : path_(std::move(path)) {}

  void read_new() {
    std::ifstream in(path_);
    in.seekg(static_cast<std::streamoff>(offset_));
    std::string line;
    while (std::getline(in, line)) {
      if (in.eof()) break;  // a line still being written
      offset_ += line.size() + 1;
      std::istringstream fields(line);
      long long ns = 0;
      Step step;
      fields >> ns >> step.name >> step.id;
      step.at = Clock::time_point(std::chrono::nanoseconds(ns));
      steps_.push_back(std::move(step));
    }
  }

  // The first step named `name` at or after `from`.
  std::optional<Step> first_step(const std::string& name, Clock::time_point from) {
    read_new();
    for (const Step& s : steps_)
      if (s.name == name && s.at >= from) return s;
    return std::nullopt;
  }
  std::optional<Clock::time_point> first(const std::string& name, Clock::time_point from) {
    const auto step = first_step(name, from);
    return step ? std::optional(step->at) : std::nullopt;
  }

  std::optional<Clock::time_point> wait_for(const std::string& name, Clock::time_point from,
                                            std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      if (auto at = first(name, from)) return at;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::nullopt;
  }

  // Every step in [from, to], in time order.
  std::vector<Step> between(Clock::time_point from, Clock::time_point to) {
    read_new();
    std::vector<Step> out;
    for (const Step& s : steps_)
      if (s.at >= from && s.at <= to) out.push_back(s);
    std::ranges::stable_sort(out, {}, &Step::at);
    return out;
  }

 private:
  std::filesystem::path path_;
  std::size_t offset_ = 0;
  std::vector<Step> steps_;
};

// The program's window titled `title`, watched through a connection of the probe's own.
class Screen {
 public:
  Screen() : d_(XOpenDisplay(nullptr)) {
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~Screen() {
    if (d_ != nullptr) XCloseDisplay(d_);
  }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  [[nodiscard]] bool open() const { return d_ != nullptr; }

  // The window titled `title` of `pid`, or 0.
  Window find(const std::string& title, pid_t pid) {
    std::vector<Window> stack{DefaultRootWindow(d_)};
    while (!stack.empty()) {
      const Window w = stack.back();
      stack.pop_back();
      if (text_property(w, "_NET_WM_NAME") == title && cardinal(w, "_NET_WM_PID") == static_cast<unsigned long>(pid))
        return w;
      Window root = 0, parent = 0;
      Window* children = nullptr;
      unsigned count = 0;
      if (XQueryTree(d_, w, &root, &parent, &children, &count) != 0) {
        for (unsigned i = 0; i < count; ++i) stack.push_back(children[i]);
        XFree(children);
      }
    }
    return 0;
  }

  // Mapped, and not held fully transparent.
  bool viewable(Window w) {
    XWindowAttributes a{};
    if (w == 0 || XGetWindowAttributes(d_, w, &a) == 0 || a.map_state != IsViewable) return false;
    return cardinal(w, "_NET_WM_WINDOW_OPACITY", 1) != 0;
  }

  // Viewable and showing a drawn page: more than four colours on a 4-pixel grid.
  bool painted(Window w) {
    XWindowAttributes a{};
    if (!viewable(w) || XGetWindowAttributes(d_, w, &a) == 0) return false;
    XImage* image = XGetImage(d_, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes,
                              ZPixmap);
    if (image == nullptr) return false;
    std::set<unsigned long> colours;
    for (int y = 0; y < a.height; y += 4)
      for (int x = 0; x < a.width; x += 4) colours.insert(XGetPixel(image, x, y) & 0xFFFFFF);
    XDestroyImage(image);
    return colours.size() > 4;
  }

  Window active() { return cardinal(DefaultRootWindow(d_), "_NET_ACTIVE_WINDOW", 0, XA_WINDOW); }

  // Asks the window manager to close `w`, as the title bar's close button does.
  void close(Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d_, "_NET_CLOSE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = CurrentTime;
    e.xclient.data.l[1] = 2;  // from a pager: the user's own request
    XSendEvent(d_, DefaultRootWindow(d_), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(d_);
  }

 private:
  std::string text_property(Window w, const char* name) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string text;
    if (XGetWindowProperty(d_, w, XInternAtom(d_, name, False), 0, 1024, False, XInternAtom(d_, "UTF8_STRING", False),
                           &type, &format, &count, &after, &data) == Success &&
        data != nullptr)
      text.assign(reinterpret_cast<const char*>(data), count);
    if (data != nullptr) XFree(data);
    return text;
  }

  unsigned long cardinal(Window w, const char* name, unsigned long absent = 0, Atom kind = XA_CARDINAL) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    unsigned long value = absent;
    if (XGetWindowProperty(d_, w, XInternAtom(d_, name, False), 0, 1, False, kind, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr && count == 1)
      value = *reinterpret_cast<unsigned long*>(data);
    if (data != nullptr) XFree(data);
    return value;
  }

  Display* d_;
};

}  // namespace parlowen::bench
