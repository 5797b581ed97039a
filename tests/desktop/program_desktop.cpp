// The program on the desktop, as the dictation tests meet it.
#include "desktop/program_desktop.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <future>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

// After gtest: Xlib's macros (None, Bool, Status) would break its headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "desktop/status_notifier_watcher.h"
#include "paste_desktop/paste_target_process.h"
#include "platform/linux/xcb_util.h"
#include "support/test_dir.h"

// Starts the program as a child process with its own folders and observes it from outside: windows
// through Xlib and xcb, page contents over the accessibility bus, the database through SQLite, the
// tray menu over D-Bus. The usual path is a spawn, a poll of the page text until it reads ready, a
// key press, then a poll of the pill window. Helpers find a window by title and pid together, so
// start() has to come first. A lookup that fails mostly comes back as an empty value, false or
// zero, which lets the waiting helpers simply ask again.
extern char** environ;

namespace parlowen::testing {

using namespace std::chrono_literals;
using platform_linux::Accessible;
using platform_linux::AtspiBus;

// Builds the child's environment from this process's own, with three variables replaced, and
// spawns the program with standard error sent to the log. If the spawn fails, pid_ is -1, so
// running() answers false and stop() does nothing.
void Program::start() {
  // The inherited entries for the replaced variables are dropped first, since a name that occurs
  // twice in an environment may be read from either entry.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (!entry.starts_with("XDG_DATA_HOME=") && !entry.starts_with("XDG_CONFIG_HOME=") &&
        !entry.starts_with("UBSAN_OPTIONS="))
      env.emplace_back(entry);
  }
  env.push_back("XDG_DATA_HOME=" + (home_ / "data").string());
  env.push_back("XDG_CONFIG_HOME=" + (home_ / "config").string());
  // In a sanitizer build JavaScriptCore releases its VMs through the
  // program's own instrumented copy of shared_ptr's code, whose type check
  // cannot see JavaScriptCore's types and would end the program.
  const auto suppressions = home_ / "ubsan.supp";
  write_test_file(suppressions, "vptr:bits/shared_ptr_base.h\n");
  const char* ubsan = std::getenv("UBSAN_OPTIONS");
  // Options the test run already has are kept in front, joined by a colon: "print_stacktrace=1"
  // becomes "print_stacktrace=1:suppressions=" and the path.
  env.push_back(std::string("UBSAN_OPTIONS=") + (ubsan != nullptr ? std::string(ubsan) + ":" : "") +
                "suppressions=" + suppressions.string());
  // The pointers are taken only once env is complete: a later push_back could move the strings and
  // leave them dangling. The null entry ends the list for posix_spawn.
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = program_.string();
  char* argv[] = {program.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string log = log_path().string();
  // Opened for appending, so a program started again with the same log name adds to its earlier
  // output instead of erasing it.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

// Asks with SIGTERM, polls for up to 100 times 50 ms, about five seconds, and then kills. It waits
// for the child either way, so no zombie stays behind, and a second call finds pid_ at -1 and
// returns.
void Program::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  for (int i = 0; i < 100 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(50ms);
  // A child reaped in the loop above no longer exists and this probe fails; it succeeds while the
  // child is still there after the five seconds.
  if (::kill(pid_, 0) == 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
}

// waitpid answers 0 only while the child is alive. The call that first sees it ended also reaps
// it; later calls get -1, which reads as not running too.
bool Program::running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

std::string Program::log() const { return read_whole_file(log_path()); }

std::filesystem::path place_program_alone(const std::filesystem::path& program, const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder / "resources");
  // The error code keeps a failed link, for example across file systems, from throwing, and the
  // copy takes over. The copy does throw when it fails, also when the target already exists.
  std::error_code link_ec;
  std::filesystem::create_hard_link(program, folder / "parlowen", link_ec);
  if (link_ec) std::filesystem::copy_file(program, folder / "parlowen");
  // A hard link keeps its own path here; a symbolic link would be resolved back to the original
  // program and its neighbouring folders.
  return std::filesystem::canonical(folder / "parlowen");
}

// Walks the whole window tree from the root, because a window manager may have put the program's
// window inside a frame of its own. The first window with both the title and the pid gets the
// request, and the walk ends there.
void close_main_window(pid_t pid) {
  using namespace platform_linux;
  auto display = connect_display();
  if (!display) return;
  xcb_connection_t* c = display->connection.get();
  const auto title = [&](xcb_window_t w) {
    // The length counts units of four bytes, so up to 1024 bytes of title are read.
    XcbPtr<xcb_get_property_reply_t> r{xcb_get_property_reply(
        c, xcb_get_property(c, 0, w, intern_atom(c, "_NET_WM_NAME"), intern_atom(c, "UTF8_STRING"), 0, 256), nullptr)};
    return r ? std::string(static_cast<const char*>(xcb_get_property_value(r.get())),
                           static_cast<std::size_t>(xcb_get_property_value_length(r.get())))
             : std::string();
  };
  std::vector<xcb_window_t> stack{display->root};
  while (!stack.empty()) {
    const xcb_window_t w = stack.back();
    stack.pop_back();
    const auto owner = get_property32(c, w, intern_atom(c, "_NET_WM_PID"));
    // The title has to match as a whole: the main window's title is also the beginning of the
    // pill's.
    if (title(w) == kMainTitle && owner && owner->size() == 1 && owner->front() == static_cast<std::uint32_t>(pid)) {
      xcb_client_message_event_t close{};
      close.response_type = XCB_CLIENT_MESSAGE;
      close.format = 32;
      close.window = w;
      close.type = intern_atom(c, "_NET_CLOSE_WINDOW");
      close.data.data32[0] = XCB_CURRENT_TIME;
      close.data.data32[1] = 2;  // from the user
      // The message names the window but goes to the root with the substructure masks, which is
      // where a window manager listens for such requests.
      xcb_send_event(c, 0, display->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                     reinterpret_cast<const char*>(&close));
      // A round trip: the server has taken the request before this
      // connection closes.
      XcbPtr<xcb_get_input_focus_reply_t> synced{xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)};
      return;
    }
    XcbPtr<xcb_query_tree_reply_t> tree{xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr)};
    if (tree) {
      const xcb_window_t* children = xcb_query_tree_children(tree.get());
      stack.insert(stack.end(), children, children + xcb_query_tree_children_length(tree.get()));
    }
  }
}

// Every value comes back as text, and NULL becomes an empty string, so the two cannot be told
// apart in the result. A database that does not open or a statement that does not compile gives no
// rows; an error while stepping ends the result at the rows read so far.
std::vector<std::vector<std::string>> query(const std::filesystem::path& database, const std::string& sql) {
  std::vector<std::vector<std::string>> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails, and it has to be closed as well.
    sqlite3_close(db);
    return rows;
  }
  // The program may be writing at the same moment; a locked database is retried for up to two
  // seconds before the read gives up.
  sqlite3_busy_timeout(db, 2000);
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        const auto* text = sqlite3_column_text(statement, i);
        row.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
      }
      rows.push_back(std::move(row));
    }
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

// Windows come and go while the tree is walked: errors about a window that
// just went away are ignored, not fatal.
TopWindows::TopWindows() : display_(XOpenDisplay(nullptr)) {
  // The handler holds for the whole process, not just this connection. Xlib's default one would
  // end the test at the first such error; with this one the failing call returns its failure
  // value, which the methods below check.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
}

TopWindows::~TopWindows() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

// Looks the window up anew on every call, so the answer follows a window that was made again. One
// that vanishes between the lookup and the attributes counts as not there.
TopWindows::Shown TopWindows::window(const std::string& title, pid_t pid) {
  const Window w = id(title, pid);
  XWindowAttributes attributes{};
  if (w == 0 || XGetWindowAttributes(display_, w, &attributes) == 0) return {};
  Window child = 0;
  int x = 0;
  int y = 0;
  // The attributes give a position relative to the parent, which may be a window manager's frame.
  // Translating the window's own corner 0,0 gives its place on the screen.
  XTranslateCoordinates(display_, w, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
  return {seen(w), x, y, attributes.width, attributes.height};
}

// Goes through all windows of that title and stops at the first one of `pid` that is seen. When
// none is seen, the last match is returned, so a hidden window still has an id.
unsigned long TopWindows::id(const std::string& title, pid_t pid) {
  // Waits until the server has handled what was sent so far on this connection, before the tree is
  // read.
  XSync(display_, False);
  Window found = 0;
  for (const Window w : named(DefaultRootWindow(display_), title)) {
    XWindowAttributes attributes{};
    if (cardinal(w, "_NET_WM_PID", XA_CARDINAL) != static_cast<unsigned long>(pid) ||
        XGetWindowAttributes(display_, w, &attributes) == 0)
      continue;
    found = w;
    if (seen(w)) break;
  }
  return found;
}

// IsViewable also requires every ancestor to be mapped, so a window inside an unmapped frame is
// not seen.
bool TopWindows::seen(unsigned long w) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(display_, w, &attributes) != 0 && attributes.map_state == IsViewable &&
         !held_transparent(w);
}

TopWindows::Pixels TopWindows::pixels(unsigned long w) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display_, w, &attributes) == 0) return {};
  // The server refuses this for a window that is not viewable; the error handler swallows the
  // error and the null image becomes an empty result.
  XImage* image = XGetImage(display_, w, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) return {};
  Pixels out{attributes.width, attributes.height, {}};
  out.rgb.reserve(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
  // The pixel at x, y ends up at index y * width + x; the mask drops whatever lies above the 24
  // colour bits.
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) out.rgb.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y) & 0xffffff));
  XDestroyImage(image);
  return out;
}

int TopWindows::width() const { return DisplayWidth(display_, DefaultScreen(display_)); }
int TopWindows::height() const { return DisplayHeight(display_, DefaultScreen(display_)); }

// Zero when the root window carries no such property.
std::uint64_t TopWindows::active_window() {
  return cardinal(DefaultRootWindow(display_), "_NET_ACTIVE_WINDOW", XA_WINDOW);
}

// Collects matches at any depth, frames and nested windows included; id() sorts them by pid. A
// window that goes away during the walk fails its query and simply adds no children.
std::vector<unsigned long> TopWindows::named(unsigned long root, const std::string& title) {
  std::vector<Window> found;
  std::vector<Window> stack{root};
  while (!stack.empty()) {
    const Window w = stack.back();
    stack.pop_back();
    if (name(w) == title) found.push_back(w);
    Window root_return = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display_, w, &root_return, &parent, &children, &count) != 0) {
      for (unsigned i = 0; i < count; ++i) stack.push_back(children[i]);
      XFree(children);
    }
  }
  return found;
}

// Empty when the property is missing, has another type or the window is gone, so such windows
// never match a title that is not empty.
std::string TopWindows::name(unsigned long w) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::string text;
  if (XGetWindowProperty(display_, w, XInternAtom(display_, "_NET_WM_NAME", False), 0, 1024, False,
                         XInternAtom(display_, "UTF8_STRING", False), &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr) {
    text.assign(reinterpret_cast<const char*>(data), count);
  }
  if (data != nullptr) XFree(data);
  return text;
}

// A window mapped fully transparent is not shown to the user: the pill is
// held so, taking no clicks, from its map until its page has drawn.
bool TopWindows::held_transparent(unsigned long w) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  bool transparent = false;
  // A window without the property is opaque, so only a value that is present and zero counts as
  // transparent.
  if (XGetWindowProperty(display_, w, XInternAtom(display_, "_NET_WM_WINDOW_OPACITY", False), 0, 1, False,
                         XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
      data != nullptr && count == 1)
    transparent = *reinterpret_cast<unsigned long*>(data) == 0;
  if (data != nullptr) XFree(data);
  return transparent;
}

// Reads one 32-bit value of type `kind`. Zero stands for a missing property, another type or a
// vanished window, and is no valid pid or window id for the callers.
unsigned long TopWindows::cardinal(unsigned long w, const char* property, unsigned long kind) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  unsigned long value = 0;
  if (XGetWindowProperty(display_, w, XInternAtom(display_, property, False), 0, 1, False, kind, &type, &format,
                         &count, &after, &data) == Success &&
      data != nullptr && count == 1) {
    // Xlib delivers 32-bit properties as an array of longs, which are eight bytes each on 64-bit
    // Linux, so the data is read as unsigned long.
    value = *reinterpret_cast<unsigned long*>(data);
  }
  if (data != nullptr) XFree(data);
  return value;
}

namespace {

// The accessibles of the program's windows titled `title`, depth first, until
// `visit` answers true; at most `limit` of them.
void walk_window(const AtspiBus& bus, pid_t pid, const std::string& title,
                 const std::function<bool(const Accessible&)>& visit, std::size_t limit = 2000) {
  const std::optional<Accessible> app = bus.application_of(static_cast<std::uint32_t>(pid));
  if (!app) return;
  for (const Accessible& window : bus.children_of(*app)) {
    if (bus.name_of(window) != title) continue;
    std::vector<Accessible> stack = bus.children_of(window);
    for (std::size_t visited = 0; !stack.empty() && visited < limit; ++visited) {
      const Accessible a = std::move(stack.back());
      stack.pop_back();
      // A true answer leaves out this element's children; the elements already on the stack are
      // still visited. That is how one visitor skips hidden branches and another runs the walk dry
      // after its find.
      if (visit(a)) continue;
      std::vector<Accessible> children = bus.children_of(a);
      // Pushed in reverse, so that the first child is popped first and texts come out in the order
      // of the page.
      stack.insert(stack.end(), children.rbegin(), children.rend());
    }
  }
}

}  // namespace

// Adds each element's name and then its text, unless the two are equal: a button "OK" with the
// text "OK" gives "OK|", a field "Name" holding "Ann" gives "Name|Ann|". The closing bar after
// every entry lets callers search for a whole one.
std::string window_text(const AtspiBus& bus, pid_t pid, const std::string& title, bool scrolled_away) {
  std::string shown;
  walk_window(bus, pid, title, [&](const Accessible& a) {
    const auto role = bus.role_of(a);
    // Fillers and scroll panes are entered even when they are not reported as showing, so that
    // shown elements below them are still found.
    const bool wrapper = role == ATSPI_ROLE_FILLER || role == ATSPI_ROLE_SCROLL_PANE;
    if (!scrolled_away && !wrapper && !bus.has_state(a, ATSPI_STATE_SHOWING)) return true;  // nor its children
    const std::string name = bus.name_of(a);
    if (!name.empty()) shown += name + "|";
    if (const auto text = bus.text_of(a); text && !text->empty() && *text != name) shown += *text + "|";
    return false;
  });
  return shown;
}

PillView read_pill(const AtspiBus& bus, pid_t pid) { return {window_text(bus, pid, kPillTitle)}; }

std::optional<Accessible> find_control(const AtspiBus& bus, pid_t pid, const std::string& title, AtspiRole role,
                                       const std::string& name) {
  std::optional<Accessible> found;
  walk_window(bus, pid, title, [&](const Accessible& a) {
    if (!found && bus.role_of(a) == role && bus.name_of(a) == name) found = a;
    // Once there is a find, every remaining element answers true at once, so nothing more is
    // expanded and the first match is kept.
    return found.has_value();
  });
  return found;
}

// Asks the session bus for the address of the accessibility bus, connects there and calls action
// 0. False covers a failed step, a call unanswered within three seconds and an element that
// refuses.
bool do_action(const Accessible& a) {
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (session == nullptr) return false;
  GVariant* address = g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                                  "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
  g_object_unref(session);
  if (address == nullptr) return false;
  const gchar* text = nullptr;
  // `text` points into `address`, which therefore is released only after the connection has been
  // opened.
  g_variant_get(address, "(&s)", &text);
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      text,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_variant_unref(address);
  if (bus == nullptr) return false;
  GVariant* done = g_dbus_connection_call_sync(bus, a.bus.c_str(), a.path.c_str(), "org.a11y.atspi.Action", "DoAction",
                                               g_variant_new("(i)", 0), G_VARIANT_TYPE("(b)"),
                                               G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
  gboolean pressed = FALSE;
  if (done != nullptr) {
    g_variant_get(done, "(b)", &pressed);
    g_variant_unref(done);
  }
  g_object_unref(bus);
  return pressed != FALSE;
}

// The modifiers go down before the space and come up after it, so the space arrives with both
// held. The sync pushes the whole sequence out before the caller starts waiting.
void press_hotkey(TestDisplay& keys) {
  keys.press("Control_L");
  keys.press("Shift_L");
  keys.press("space");
  keys.release("space");
  keys.release("Shift_L");
  keys.release("Control_L");
  keys.sync();
}

bool wait_until_ready(const AtspiBus& bus, pid_t pid) {
  // The bar put in front lets the first entry match too, and the bars on both sides demand the
  // whole entry, not a longer text that contains the word. Text scrolled out of view counts, so
  // the window's size does not matter.
  return eventually([&] { return ("|" + window_text(bus, pid, kMainTitle, true)).find("|待機中|") != std::string::npos; }, 90s);
}

void start_until_ready(Program& program, const AtspiBus& bus, TopWindows& screen) {
  program.start();
  ASSERT_TRUE(wait_until_ready(bus, program.pid())) << program.log();
  ASSERT_TRUE(eventually([&] { return screen.window(kMainTitle, program.pid()).viewable; }, 60s))
      << "the main window did not show";
}

bool pill_shows_recording(TopWindows& screen, const AtspiBus& bus, pid_t pid) {
  // The window is checked first; the slower walk over the accessibility bus happens only for a
  // pill that is on the screen.
  return screen.window(kPillTitle, pid).viewable && read_pill(bus, pid).text.find("停止") != std::string::npos;
}

std::string describe_pill(TopWindows& screen, const AtspiBus& bus, pid_t pid) {
  const TopWindows::Shown shown = screen.window(kPillTitle, pid);
  std::string out = shown.viewable ? "pill mapped at " + std::to_string(shown.x) + "," + std::to_string(shown.y) + " " +
                                         std::to_string(shown.width) + "x" + std::to_string(shown.height)
                                   : std::string("pill not mapped");
  // The page as the accessibility bus has it, shown or not.
  std::size_t nodes = 0;
  std::string names;
  walk_window(bus, pid, kPillTitle, [&](const Accessible& a) {
    ++nodes;
    const std::string name = bus.name_of(a);
    const auto role = bus.role_of(a);
    // A role that could not be read is written as -1.
    names += " [" + std::to_string(role ? static_cast<int>(*role) : -1) +
             (bus.has_state(a, ATSPI_STATE_SHOWING) ? " showing" : "") + "] " + name;
    return false;
  });
  out += "; accessibles under the pill window: " + std::to_string(nodes) + names;
  if (!shown.viewable || shown.width <= 0 || shown.height <= 0) return out;
  // The pixels: '.' where the screen has the pill's top-centre colour, '#' elsewhere.
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return out;
  // Taken from the root window, so the picture is what the screen shows at that place, including
  // anything that covers the pill.
  XImage* image = XGetImage(display, DefaultRootWindow(display), shown.x, shown.y, static_cast<unsigned>(shown.width),
                            static_cast<unsigned>(shown.height), AllPlanes, ZPixmap);
  if (image != nullptr) {
    // The reference colour is sampled in the middle column, three pixels below the top edge.
    const unsigned long body = XGetPixel(image, shown.width / 2, 3);
    out += "; the pill's pixels (body " + std::to_string(body & 0xffffff) + "):";
    constexpr int kRows = 8;
    constexpr int kColumns = 48;
    for (int r = 0; r < kRows; ++r) {
      out += "\n  ";
      for (int c = 0; c < kColumns; ++c) {
        bool other = false;
        // Each character stands for one cell of an 8 by 48 grid and turns to '#' at the first
        // differing pixel. With a pill 240 wide and 64 high a cell is 5 by 8 pixels, and column 2
        // covers x from 10 to 14. Multiplying before dividing spreads a remainder over the cells,
        // so no edge pixels are left out.
        for (int y = r * shown.height / kRows; y < (r + 1) * shown.height / kRows && !other; ++y)
          for (int x = c * shown.width / kColumns; x < (c + 1) * shown.width / kColumns && !other; ++x)
            other = XGetPixel(image, x, y) != body;
        out += other ? '#' : '.';
      }
    }
    XDestroyImage(image);
  }
  XCloseDisplay(display);
  return out;
}

// The hotkey is pressed exactly once, with no second try, so a press that is lost shows up as a
// failure instead of being hidden. A program that never got ready returns false without recording
// a failure here; the caller has to check the result.
bool start_recording_with_hotkey(TestDisplay& keys, TopWindows& screen, const AtspiBus& bus, pid_t pid) {
  if (!wait_until_ready(bus, pid)) return false;
  press_hotkey(keys);
  if (eventually([&] { return pill_shows_recording(screen, bus, pid); }, 20s)) return true;
  ADD_FAILURE() << "one press of the hotkey showed no recording: " << describe_pill(screen, bus, pid);
  return false;
}

void play_into_microphone(const std::filesystem::path& sound) {
  // The quotes keep a path with spaces one argument of the shell. std::system returns when the
  // player has exited, which makes the call wait for the sound.
  const std::string play = "paplay -d micfeed '" + sound.string() + "'";
  ASSERT_EQ(std::system(play.c_str()), 0);
}

// Returns only after the watcher exists, so a program started afterwards finds it. The wait also
// keeps `ready`, which the thread uses by reference, alive long enough.
TrayPanel::TrayPanel() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
  std::promise<void> ready;
  thread_ = std::thread([this, &ready] {
    // GIO delivers callbacks to the context that is the thread's default at registration, so this
    // has to come before the watcher is made. The watcher is also destroyed on this thread, before
    // the context is popped.
    g_main_context_push_thread_default(context_);
    watcher_ = std::make_unique<StatusNotifierWatcher>();
    ready.set_value();
    g_main_loop_run(loop_);
    watcher_.reset();
    g_main_context_pop_thread_default(context_);
  });
  ready.get_future().wait();
}

TrayPanel::~TrayPanel() {
  // The quit is queued to the loop's context and so runs inside the running loop; called directly
  // before the loop had started, it would be lost. The join has to come before the loop and
  // context are released, as the thread uses both to its end.
  on_loop([this] { g_main_loop_quit(loop_); });
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

bool TrayPanel::enabled(const std::string& label) {
  // The action does nothing, so the answer is just whether an enabled entry was found.
  return with_entry(label, [](GDBusConnection*, const std::string&, const std::string&, gint32) { return true; });
}

bool TrayPanel::click(const std::string& label) {
  return with_entry(label, [](GDBusConnection* bus, const std::string& owner, const std::string& menu, gint32 id) {
    GVariant* done = g_dbus_connection_call_sync(bus, owner.c_str(), menu.c_str(), "com.canonical.dbusmenu", "Event",
                                                 g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u),
                                                 nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
    if (done != nullptr) g_variant_unref(done);
    // True means the menu's owner answered the event, not that the program has finished acting on
    // it.
    return done != nullptr;
  });
}

// Reads the menu afresh in three steps: the item's Menu property gives the object path, GetLayout
// gives the entries, and the first one with the label decides. The entry's id is passed straight
// on to `act`, taken from this same layout.
bool TrayPanel::with_entry(const std::string& label, const EntryAction& act) {
  std::string owner;
  std::string path;
  // The watcher belongs to the panel's thread, so its fields are copied there; the D-Bus calls
  // below then run on the caller's thread and leave the loop free.
  on_loop([&] {
    owner = watcher_->item_owner;
    path = watcher_->item_path;
  });
  if (owner.empty()) return false;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  const auto call = [&](const std::string& object, const char* iface, const char* method, GVariant* args) {
    return g_dbus_connection_call_sync(bus, owner.c_str(), object.c_str(), iface, method, args, nullptr,
                                       G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
  };
  bool acted = false;
  if (GVariant* menu = call(path, "org.freedesktop.DBus.Properties", "Get",
                            g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"))) {
    GVariant* boxed = nullptr;
    g_variant_get(menu, "(v)", &boxed);
    const std::string menu_path = g_variant_get_string(boxed, nullptr);
    const char* properties[] = {"label", "enabled", nullptr};
    // Parent 0 is the menu's root and depth 1 asks for its direct entries only, so an entry in a
    // submenu is not found.
    if (GVariant* layout = call(menu_path, "com.canonical.dbusmenu", "GetLayout",
                                g_variant_new("(ii^as)", 0, 1, properties))) {
      // The reply holds a revision and the root node; a node is an id, its properties and an array
      // of children, each boxed in a variant. Hence index 1 here and index 2 below.
      GVariant* root = g_variant_get_child_value(layout, 1);
      GVariant* children = g_variant_get_child_value(root, 2);
      bool found = false;
      for (gsize i = 0; i < g_variant_n_children(children) && !found; ++i) {
        GVariant* boxed_child = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed_child);
        gint32 id = 0;
        g_variant_get_child(child, 0, "i", &id);
        GVariant* entry = g_variant_get_child_value(child, 1);
        const gchar* text = nullptr;
        gboolean on = TRUE;  // an entry without the property is enabled
        (void)g_variant_lookup(entry, "enabled", "b", &on);
        // `text` is borrowed from `entry`, so the comparison comes before the entry is released.
        if (g_variant_lookup(entry, "label", "&s", &text) && label == text) {
          found = true;
          acted = on != FALSE && act(bus, owner, menu_path, id);
        }
        g_variant_unref(entry);
        g_variant_unref(child);
        g_variant_unref(boxed_child);
      }
      g_variant_unref(children);
      g_variant_unref(root);
      g_variant_unref(layout);
    }
    g_variant_unref(boxed);
    g_variant_unref(menu);
  }
  g_object_unref(bus);
  return acted;
}

// The task and the promise live on this stack frame and are passed by pointer; waiting for the
// promise keeps them valid until the panel's thread has run `fn`.
void TrayPanel::on_loop(std::function<void()> fn) {
  std::promise<void> done;
  auto task = [&] {
    fn();
    done.set_value();
  };
  g_main_context_invoke(
      context_,
      [](gpointer data) -> gboolean {
        (*static_cast<decltype(task)*>(data))();
        return G_SOURCE_REMOVE;
      },
      &task);
  done.get_future().wait();
}

std::optional<Accessible> wait_for_control(const AtspiBus& bus, pid_t pid, const std::string& title, AtspiRole role,
                                           const std::string& name, std::chrono::milliseconds limit) {
  std::optional<Accessible> found;
  eventually(
      [&] {
        // Searched anew on each try, since the page may replace its elements while it renders.
        // After the time limit `found` is empty.
        found = find_control(bus, pid, title, role, name);
        return found.has_value();
      },
      limit);
  return found;
}

std::string accessibility_bus_address() {
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (session == nullptr) return "";
  GVariant* address = g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                                  "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
  g_object_unref(session);
  if (address == nullptr) return "";
  const gchar* text = nullptr;
  g_variant_get(address, "(&s)", &text);
  // Copied before the variant that owns the characters is released.
  std::string out = text;
  g_variant_unref(address);
  return out;
}

namespace {

// `method` of `iface` on `a`, called over a connection of the test's own to
// the accessibility bus; its reply, or null.
GVariant* call_accessible(const Accessible& a, const char* iface, const char* method, GVariant* args,
                          const GVariantType* reply) {
  const std::string address = accessibility_bus_address();
  if (address.empty()) return nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (bus == nullptr) return nullptr;
  // A reply of another type than `reply` counts as an error and gives null, so callers can unpack
  // what they get without checking its type. They own the reply and release it.
  GVariant* answer = g_dbus_connection_call_sync(bus, a.bus.c_str(), a.path.c_str(), iface, method, args, reply,
                                                 G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
  g_object_unref(bus);
  return answer;
}

}  // namespace

bool grab_focus(const Accessible& a) {
  GVariant* focused = call_accessible(a, "org.a11y.atspi.Component", "GrabFocus", nullptr, G_VARIANT_TYPE("(b)"));
  gboolean done = FALSE;
  if (focused != nullptr) {
    g_variant_get(focused, "(b)", &done);
    g_variant_unref(focused);
  }
  // False both when the call failed and when the element declined the focus.
  return done != FALSE;
}

}  // namespace parlowen::testing
