// Starts the program once on the current X display and reports, in
// milliseconds from the fork: when its main window was mapped and not
// transparent, when the
// window first showed a painted page (more than a few colours in its
// pixels, where a blank window has one or two), and, after a quiet period,
// the proportional memory (PSS) of the program and every process below it,
// and the memory they wrote themselves (private dirty), which other programs
// on the machine do not change.
//
// Usage: parlowen_start_probe PROGRAM [IDLE_SECONDS]   (the environment is passed on)
// Prints one line: "mapped_ms=.. painted_ms=.. first_frame=.. pss_mib=.. dirty_mib=.." (-1
// for a figure not reached within 30 s; first_frame is "page" when the window showed the
// page the first time it was seen visible, "blank" when not, "none" when it never was).
// The program is ended with SIGTERM, then SIGKILL.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kTitle = "パルロウェン";

int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// The raw bytes of a window property of `type`, or nothing when it is absent.
std::optional<std::string> property(Display* d, Window w, const char* name, Atom type) {
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 256, False, type, &actual, &format, &count, &after,
                         &data) != Success ||
      data == nullptr)
    return std::nullopt;
  const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
  std::string bytes(reinterpret_cast<char*>(data), count * unit);
  XFree(data);
  return bytes;
}

std::optional<std::string> title_of(Display* d, Window w) {
  return property(d, w, "_NET_WM_NAME", XInternAtom(d, "UTF8_STRING", False));
}

Window find_main(Display* d, Window w) {
  if (title_of(d, w) == std::string(kTitle)) return w;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < n && found == 0; ++i) found = find_main(d, children[i]);
  if (children != nullptr) XFree(children);
  return found;
}

// Mapped, and not made fully transparent (_NET_WM_WINDOW_OPACITY 0), so a
// user sees it.
bool viewable(Display* d, Window w) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return false;
  const auto opacity = property(d, w, "_NET_WM_WINDOW_OPACITY", XA_CARDINAL);
  unsigned long value = 1;
  if (opacity && opacity->size() == sizeof value) std::memcpy(&value, opacity->data(), sizeof value);
  const bool transparent = value == 0;
  return !transparent;
}

// More than four distinct colours on a 16-pixel grid over the window.
bool painted(Display* d, Window w) {
  XWindowAttributes a{};
  if (!viewable(d, w) || !XGetWindowAttributes(d, w, &a)) return false;
  XImage* image = XGetImage(d, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes,
                            ZPixmap);
  if (image == nullptr) return false;
  std::set<unsigned long> colours;
  for (int y = 0; y < a.height; y += 16)
    for (int x = 0; x < a.width; x += 16) colours.insert(XGetPixel(image, x, y) & 0xFFFFFF);
  XDestroyImage(image);
  return colours.size() > 4;
}

std::vector<pid_t> tree_of(pid_t top) {
  std::vector<pid_t> tree{top};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      std::getline(stat, line);
      const auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 2));
      char state = 0;
      pid_t ppid = 0;
      rest >> state >> ppid;
      if (ppid == tree[i]) tree.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return tree;
}

struct Memory {
  double pss_mib = 0;  // the proportional share, which falls as other programs map the same libraries
  double dirty_mib = 0;  // the pages the process wrote itself (Private_Dirty)
};

// The memory of the tree below `top`; each process's figures go to stderr.
Memory memory_of(pid_t top) {
  Memory tree;
  for (pid_t pid : tree_of(top)) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream rollup(proc + "/smaps_rollup");
    std::string line, comm;
    Memory own;
    while (std::getline(rollup, line)) {
      if (line.starts_with("Pss:")) own.pss_mib += std::stod(line.substr(4)) / 1024.0;
      if (line.starts_with("Private_Dirty:")) own.dirty_mib += std::stod(line.substr(14)) / 1024.0;
    }
    std::getline(std::ifstream(proc + "/comm") >> std::ws, comm);
    std::fprintf(stderr, "  %d %s %.1f MiB (private dirty %.1f MiB)\n", pid, comm.c_str(), own.pss_mib,
                 own.dirty_mib);
    tree.pss_mib += own.pss_mib;
    tree.dirty_mib += own.dirty_mib;
  }
  return tree;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PROGRAM [IDLE_SECONDS]\n", argv[0]);
    return 2;
  }
  const int idle_seconds = argc > 2 ? std::atoi(argv[2]) : 5;
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    std::fprintf(stderr, "no X display\n");
    return 2;
  }
  XSetErrorHandler(ignore_x_error);

  const auto start = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    char* args[] = {argv[1], nullptr};
    execv(argv[1], args);
    _exit(127);
  }
  auto ms = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); };
  double mapped = -1, shown = -1;
  const char* first_frame = "none";  // what the window showed when it was first seen visible
  Window main = 0;
  while (ms() < 30000 && shown < 0) {
    if (waitpid(child, nullptr, WNOHANG) == child) break;
    if (main == 0) main = find_main(d, DefaultRootWindow(d));
    const bool first = main != 0 && mapped < 0 && viewable(d, main);
    if (first) mapped = ms();
    if (main != 0 && mapped >= 0 && painted(d, main)) shown = ms();
    if (first) first_frame = shown >= 0 ? "page" : "blank";
    if (shown < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
  const Memory memory = waitpid(child, nullptr, WNOHANG) == 0 ? memory_of(child) : Memory{-1, -1};
  std::printf("mapped_ms=%.0f painted_ms=%.0f first_frame=%s pss_mib=%.1f dirty_mib=%.1f\n", mapped, shown,
              first_frame, memory.pss_mib, memory.dirty_mib);
  std::fflush(stdout);
  kill(child, SIGTERM);
  for (int i = 0; i < 40 && waitpid(child, nullptr, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (waitpid(child, nullptr, WNOHANG) == 0) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  XCloseDisplay(d);
  return 0;
}
