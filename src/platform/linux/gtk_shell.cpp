// The application shell on GTK 3 and WebKitGTK 4.1; see gtk_shell.h.
//
// Threads: GTK, GDK and WebKit objects are used on the main thread only. The
// Shell operations check labels against windows_ (guarded by mutex_) on the
// calling thread, then run the GTK part at once on the main thread or queue
// it there. Monitors are read on the main thread into monitors_ (guarded by
// mutex_) whenever the display's monitors change.
//
// Events reach a page only after its document was committed: until then the
// scripts wait in the window's queue (main thread only), because a script run
// earlier would land in the previous document. The page's bridge, injected
// at the start of every document, keeps an event for which no listener is
// registered yet until one is, so an event sent while the page still loads
// its modules is not lost.
//
// The start-up hook runs once the loop is first idle after the main view
// exists: creating the view launches the web process, whose launch this loop
// completes, so the web process starts up while the hook works. Page calls
// and second starts that come before the hook has run wait for it.
//
// The main window is never seen blank, and never sits on the screen before
// it shows its page: a page that is not visible does not paint, so the first
// show renders the view in an offscreen window until a picture of it shows
// the page (or for at most kRevealLimitMs, so that a page that never loads
// still leaves a window), then moves the view into the window and maps it
// with that picture as its X background, which the X server shows from the
// map on. A focus request meanwhile is carried out at that moment, unless
// the user has chosen another window since the program started. Both
// views run in one web process (the pill's view is related to the main one)
// and draw without GPU compositing, which makes the web process start sooner
// and keeps its memory about half as large.
//
// Nor is the pill seen before it shows the state it was sent: a hidden page
// does not paint, so the pill's page paints only once its window maps, and
// after a long rest tens of milliseconds later. Each show maps the window
// held unseen (fully transparent, which the compositor honours, and taking
// no clicks), asks the page for a fence that is kept once a frame with the
// state has come to this process, and lets the window be seen after its next
// paint. Without a compositor nothing is transparent: the pill then shows
// from the map on. The view never leaves the window: moved between windows
// in quick succession, it stopped drawing.
#include "platform/linux/gtk_shell.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux/page_scheme.h"
#include "common/log.h"
#include "common/process_stat.h"
#include "common/trace.h"
#include "common/private_files.h"
#include "common/unique_fd.h"
#include "platform/linux/instance_socket.h"
#include "platform/linux/xcb_util.h"

// Last: Xlib's macros (None, Status) would break the headers above.
#include <cairo-xlib.h>
#include <X11/Xatom.h>
#include <gdk/gdkx.h>

namespace parlowen::platform_linux {
namespace {

constexpr const char* kMessageHandler = "parlowen";
// Scripts kept for a page that has not committed its document yet; beyond
// this the oldest go (a page that never loads must not grow the queue).
constexpr std::size_t kMaxPendingScripts = 256;
// The program's icon in the resource folder, every size there is.
constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};
constexpr const char* kMainTitle = "パルロウェン";
constexpr const char* kPillTitle = "パルロウェン 録音";
// The longest the main window waits for its page before it shows.
constexpr guint kRevealLimitMs = 8000;
// The longest a show of the pill waits for its page to paint the state.
constexpr guint kPillRevealLimitMs = 2000;
// The pill page's fence: kept once a frame drawn after it was called has
// gone to this process (a frame's animation callbacks run before it is
// drawn; a task they queue runs after it has been sent).
constexpr const char* kFenceScript = "return new Promise((done) => requestAnimationFrame(() => setTimeout(done)));";

// The page's bridge: window.__parlowen.invoke/listen and the shell's
// window.__parlowen_emit. A call resolves with the command's value or rejects
// with its error (a code, or an object for the commands that answer one).
constexpr const char* kBridgeScript = R"JS((() => {
  const handler = window.webkit.messageHandlers.parlowen;
  const listeners = new Map();
  const early = [];  // events that arrived before any listener of their name
  const deliver = (fn, payload) => { try { fn(payload); } catch (e) { console.error(e); } };
  const api = Object.freeze({
    invoke(cmd, args = {}) {
      return handler.postMessage({ cmd, args }).then((r) => (r.ok ? r.value : Promise.reject(r.error)));
    },
    listen(name, fn) {
      if (!listeners.has(name)) listeners.set(name, []);
      listeners.get(name).push(fn);
      for (let i = 0; i < early.length;) {
        if (early[i][0] === name) deliver(fn, early.splice(i, 1)[0][1]); else i += 1;
      }
    },
  });
  Object.defineProperty(window, '__parlowen', { value: api });
  Object.defineProperty(window, '__parlowen_emit', {
    value: (name, payload) => {
      const fns = listeners.get(name);
      if (fns) { for (const fn of fns) deliver(fn, payload); return; }
      if (early.length < 64) early.push([name, payload]);
    },
  });
})();)JS";

template <typename T>
struct GObjectUnref {
  void operator()(T* p) const {
    if (p != nullptr) g_object_unref(p);
  }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

std::string dump_json(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()) != 0; }

// The first item of `w`'s 32-bit property `name` of `type`. A window that
// may be gone needs the caller's error trap.
std::optional<unsigned long> x_property(Display* display, Window w, const char* name, Atom type) {
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::optional<unsigned long> value;
  if (XGetWindowProperty(display, w, XInternAtom(display, name, False), 0, 1, False, type, &actual, &format, &count,
                         &after, &data) == Success &&
      data != nullptr && format == 32 && count == 1)
    value = *reinterpret_cast<unsigned long*>(data);
  if (data != nullptr) XFree(data);
  return value;
}

// The window the window manager says is active; 0 when none, or without a
// window manager that says so.
Window active_window(Display* display) {
  return x_property(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW).value_or(0);
}

// The time of the user's last action in `w` (_NET_WM_USER_TIME, kept on the
// window or on its _NET_WM_USER_TIME_WINDOW, whichever has it), when it says.
std::optional<unsigned long> user_time(Display* display, Window w) {
  if (const auto holder = x_property(display, w, "_NET_WM_USER_TIME_WINDOW", XA_WINDOW))
    if (const auto time = x_property(display, *holder, "_NET_WM_USER_TIME", XA_CARDINAL)) return time;
  return x_property(display, w, "_NET_WM_USER_TIME", XA_CARDINAL);
}

// How long this process has run, in milliseconds (to the kernel's 10 ms
// ticks); 0 when unknown.
std::int64_t process_age_ms() {
  const auto stat = read_process_stat(::getpid());
  if (!stat) return 0;
  const std::uint64_t started_ticks = stat->start_ticks;
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);  // the clock the start time counts on
  const std::int64_t now_ms = static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  const std::int64_t started_ms = static_cast<std::int64_t>(started_ticks) * 1000 / sysconf(_SC_CLK_TCK);
  return std::max<std::int64_t>(0, now_ms - started_ms);
}

// Whether X server time `a` comes after `b` (the 32-bit clock wraps).
bool x_time_after(unsigned long a, unsigned long b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a - b)) > 0;
}

// Runs `fn` on the main thread: now when called there, else queued.
void run_on_main(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      g_main_context_default(), G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The answer to a second start that reached this program over the session
// bus: GLib prints its lines on the second start's standard error and ends
// it once the command line is let go, here on the main thread. A program
// that quits lets go first, so the second start still ends well.
class CommandLineReply final : public app::SecondStartReply {
 public:
  explicit CommandLineReply(GApplicationCommandLine* line)
      : line_(G_APPLICATION_COMMAND_LINE(g_object_ref(line))) {}
  ~CommandLineReply() override {
    run_on_main([line = line_] { g_object_unref(line); });
  }
  CommandLineReply(const CommandLineReply&) = delete;
  CommandLineReply& operator=(const CommandLineReply&) = delete;

  void say(std::string_view text) override {
    // Its own reference: the printing may wait in the queue past the reply.
    run_on_main([line = G_APPLICATION_COMMAND_LINE(g_object_ref(line_)), text = std::string(text)] {
      g_application_command_line_printerr(line, "%s\n", text.c_str());
      g_object_unref(line);
    });
  }

 private:
  GApplicationCommandLine* const line_;
};

std::string page_uri(std::string_view query) {
  return std::string(kPageScheme) + "://localhost/index.html" + std::string(query);
}

bool has_page_scheme(const char* uri) {
  const std::string prefix = std::string(kPageScheme) + ":";
  return uri != nullptr && std::string_view(uri).starts_with(prefix);
}

// The reply to one page call. The envelope {"ok":true,"value":...} or
// {"ok":false,"error":...} resolves the page's promise; the bridge turns the
// second into a rejection, which keeps error objects intact.
class WebKitResponder final : public commands::Responder {
 public:
  WebKitResponder(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}

  ~WebKitResponder() override {
    if (!answered_.exchange(true)) send("{\"ok\":false,\"error\":\"no answer\"}");
  }

  void resolve(nlohmann::ordered_json value) override {
    answer(nlohmann::ordered_json{{"ok", true}, {"value", std::move(value)}});
  }
  void reject(nlohmann::ordered_json error) override {
    answer(nlohmann::ordered_json{{"ok", false}, {"error", std::move(error)}});
  }

 private:
  void answer(const nlohmann::ordered_json& envelope) {
    if (!answered_.exchange(true)) send(dump_json(envelope));
  }

  // Hands the reply over to the main thread, which answers and releases it.
  void send(std::string json) {
    WebKitScriptMessageReply* reply = std::exchange(reply_, nullptr);
    JSCContext* context = std::exchange(context_, nullptr);
    if (reply == nullptr) return;
    run_on_main([reply, context, json = std::move(json)] {
      JSCValue* value = jsc_value_new_from_json(context, json.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  std::atomic<bool> answered_{false};
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

class GtkShellImpl;

// One window with its web view. Main thread only, apart from `label`.
struct ShellWindow {
  GtkShellImpl* shell = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool committed = false;            // the page's document is committed
  std::deque<std::string> pending;  // scripts waiting for the commit, at most kMaxPendingScripts
  bool dropped = false;             // pending has overflowed once (logged once)
  // Main window only: not mapped until its page has painted.
  bool hold_until_painted = false;
  // Where the page renders while held and shown; made at the first show and
  // kept hidden after (a destroyed one leaves its accessible behind, which
  // fails the accessibility bus's walks).
  GtkWidget* offscreen = nullptr;
  bool rendering = false;          // the view is in `offscreen`
  bool loaded = false;             // the page's load has finished
  bool waiting_frames = false;     // the offscreen pictures are watched
  bool focus_on_reveal = false;    // a focus request came while held
  guint reveal_timer = 0;
  // The pill: mapped but held unseen until its page has painted the state
  // sent before the show.
  bool unseen = false;
  unsigned show_request = 0;  // counts the pill's shows and hides; a fence of an earlier one is void
};

class GtkShellImpl final : public GtkShell, public std::enable_shared_from_this<GtkShellImpl> {
 public:
  explicit GtkShellImpl(GtkShellConfig config) : config_(std::move(config)) {
    // The window the user was in when the program started, read before the
    // rest of the start, so a window chosen meanwhile is told apart.
    if (Display* display = XOpenDisplay(nullptr); display != nullptr) {
      start_active_window_ = active_window(display);
      XCloseDisplay(display);
    }
  }

  ~GtkShellImpl() override {
    if (application_ != nullptr) g_object_unref(application_);
    if (settings_ != nullptr) g_object_unref(settings_);
  }

  // --- Shell ---------------------------------------------------------------

  bool has_window(std::string_view label) override {
    std::lock_guard lock(mutex_);
    return windows_.contains(std::string(label));
  }

  app::ShellResult show_window(std::string_view label) override {
    return window_op(label, [](ShellWindow& w) { show_held(w); });
  }
  app::ShellResult show_window_inactive(std::string_view label) override {
    return window_op(label, [](ShellWindow& w) {
      gtk_window_set_focus_on_map(GTK_WINDOW(w.window), FALSE);
      if (w.label == app::kPillWindow) return show_pill(w);
      gtk_widget_show(w.window);
    });
  }
  app::ShellResult hide_window(std::string_view label) override {
    return window_op(label, [](ShellWindow& w) {
      if (w.label == app::kPillWindow) stop_holding_pill(w);
      gtk_widget_hide(w.window);
      if (w.hold_until_painted) stop_rendering(w);
    });
  }
  app::ShellResult unminimize_window(std::string_view label) override {
    return window_op(label, [](ShellWindow& w) { gtk_window_deiconify(GTK_WINDOW(w.window)); });
  }
  app::ShellResult focus_window(std::string_view label) override {
    return window_op(label, [](ShellWindow& w) {
      if (w.hold_until_painted) {
        w.focus_on_reveal = true;
        return show_held(w);
      }
      gtk_window_present(GTK_WINDOW(w.window));
    });
  }
  app::ShellResult set_window_position(std::string_view label, int x, int y) override {
    return window_op(label, [x, y](ShellWindow& w) {
      const int scale = std::max(1, gtk_widget_get_scale_factor(w.window));
      gtk_window_move(GTK_WINDOW(w.window), x / scale, y / scale);
    });
  }
  app::ShellResult set_window_size(std::string_view label, int width, int height) override {
    return window_op(label, [width, height](ShellWindow& w) {
      const int scale = std::max(1, gtk_widget_get_scale_factor(w.window));
      gtk_window_resize(GTK_WINDOW(w.window), std::max(1, width / scale), std::max(1, height / scale));
    });
  }

  std::expected<std::vector<app::Monitor>, std::string> monitors() override {
    std::lock_guard lock(mutex_);
    if (!monitors_known_) return std::unexpected(std::string("the display has not been opened"));
    return monitors_;
  }

  std::shared_ptr<pill::PillWindow> pill_window() override;

  // The area of the monitor that holds the larger part of `window`; nullopt
  // when the window is gone or on no monitor. Any thread: asks the X server
  // over a connection of its own, never GDK's.
  std::optional<pill::Rect> monitor_area_of(WindowHandle window) {
    const std::optional<pill::Rect> frame = window_rect(window);
    if (!frame) return std::nullopt;
    std::lock_guard lock(mutex_);
    std::optional<pill::Rect> best;
    std::int64_t best_overlap = 0;
    for (const app::Monitor& m : monitors_) {
      const std::int64_t w = std::min<std::int64_t>(frame->x + frame->width, m.x + m.width) - std::max(frame->x, m.x);
      const std::int64_t h =
          std::min<std::int64_t>(frame->y + frame->height, m.y + m.height) - std::max(frame->y, m.y);
      if (w <= 0 || h <= 0 || w * h <= best_overlap) continue;
      best_overlap = w * h;
      best = pill::Rect{m.x, m.y, m.width, m.height};
    }
    return best;
  }

  // Raises the shown pill above every other window.
  app::ShellResult raise_pill() {
    return window_op(app::kPillWindow, [](ShellWindow& w) {
      gtk_window_set_keep_above(GTK_WINDOW(w.window), TRUE);
      if (GdkWindow* native = gtk_widget_get_window(w.window); native != nullptr) gdk_window_raise(native);
    });
  }

  app::ShellResult create_pill_window() override {
    if (has_window(app::kPillWindow)) return std::unexpected(std::string("the pill window exists already"));
    if (!on_main_thread()) {
      run_on_main([self = shared_from_this()] { self->build_pill_window(); });
      return {};
    }
    return build_pill_window();
  }

  std::expected<void, std::string> emit_to(std::string_view window, std::string_view name,
                                           const nlohmann::ordered_json& payload) override {
    if (!has_window(window)) return std::unexpected("no window labelled " + std::string(window));
    post_script(std::string(window), emit_script(name, payload));
    return {};
  }

  app::ShellResult emit_all(std::string_view name, const nlohmann::ordered_json& payload) override {
    std::vector<std::string> labels;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [label, _] : windows_) labels.push_back(label);
    }
    const std::string script = emit_script(name, payload);
    for (const std::string& label : labels) post_script(label, script);
    return {};
  }

  void exit(int code) override {
    if (exiting_.exchange(true)) return;  // the first code wins
    exit_code_ = code;
    run_on_main([self = shared_from_this()] {
      if (self->application_ != nullptr) g_application_quit(G_APPLICATION(self->application_));
    });
  }

  std::expected<std::filesystem::path, std::string> resource_dir() override {
    if (!config_.resource_dir.empty()) return config_.resource_dir;
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected("/proc/self/exe: " + ec.message());
    // Installed: <version>/bin/parlowen beside <version>/resources; in a build
    // tree the resources link sits beside the executable.
    const std::filesystem::path folder = exe.parent_path();
    return folder.filename() == "bin" ? folder.parent_path() / "resources" : folder / "resources";
  }

  std::string package_version() override { return config_.version; }

  std::vector<std::string> launch_args() override { return config_.args; }

  // --- GtkShell ------------------------------------------------------------

  int run(GtkShellHandlers handlers, app::AppHandle app) override {
    handlers_ = std::move(handlers);
    app.shell = shared_from_this();
    app_ = std::move(app);

    application_ = gtk_application_new(config_.application_id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
    g_signal_connect(application_, "command-line", G_CALLBACK(&GtkShellImpl::on_command_line), this);

    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(application_), nullptr, &error)) {
      log_fmt("パルロウェンの起動に失敗しました: {}", error->message);
      g_error_free(error);
      return 1;
    }
    // Without a session bus GLib quietly makes every start the first one; the
    // lock file keeps a second one from running beside the first.
    const bool remote = g_application_get_is_remote(G_APPLICATION(application_));
    if (!remote && !take_instance_lock()) return hand_over_to_running();

    // A termination signal ends the program the way a quit does, so the
    // planned exit's work (run after this returns) is done; without this
    // the signal would end the process on the spot.
    std::vector<guint> signal_sources;
    if (!remote)
      for (const int number : {SIGTERM, SIGHUP, SIGINT})
        signal_sources.push_back(g_unix_signal_add(number, &GtkShellImpl::on_exit_signal, this));

    std::vector<char*> argv;
    for (std::string& a : config_.args) argv.push_back(a.data());
    const int status = g_application_run(G_APPLICATION(application_), static_cast<int>(argv.size()), argv.data());
    // Removing the last source puts the default action back: a second signal
    // during the exit's work ends the program at once.
    for (const guint source : signal_sources) g_source_remove(source);
    if (remote) return status;
    destroy_windows();
    return started_ ? exit_code_.load() : status;
  }

  void evaluate_script(std::string_view label, std::string script,
                       std::function<void(std::expected<nlohmann::json, std::string>)> done) override {
    run_on_main([self = shared_from_this(), label = std::string(label), script = std::move(script),
                 done = std::move(done)]() mutable {
      ShellWindow* w = self->window_on_main(label);
      if (w == nullptr) return done(std::unexpected("no window labelled " + label));
      auto* callback = new std::function<void(std::expected<nlohmann::json, std::string>)>(std::move(done));
      webkit_web_view_evaluate_javascript(
          w->view, script.c_str(), -1, nullptr, nullptr, nullptr,
          [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(std::expected<nlohmann::json, std::string>)>> done(
                static_cast<std::function<void(std::expected<nlohmann::json, std::string>)>*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value == nullptr) {
              std::string text = error != nullptr ? error->message : "evaluation failed";
              if (error != nullptr) g_error_free(error);
              return (*done)(std::unexpected(std::move(text)));
            }
            char* json = jsc_value_to_json(value, 0);
            nlohmann::json parsed = json != nullptr ? nlohmann::json::parse(json, nullptr, false) : nullptr;
            g_free(json);
            g_object_unref(value);
            (*done)(std::move(parsed));
          },
          callback);
    });
  }

 private:
  // --- start-up ------------------------------------------------------------

  static gboolean on_exit_signal(gpointer data) {
    static_cast<GtkShellImpl*>(data)->exit(0);
    return G_SOURCE_CONTINUE;
  }

  bool take_instance_lock() {
    std::filesystem::path path = config_.lock_file;
    if (path.empty()) {
      const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      if (runtime == nullptr || runtime[0] == '\0') return true;  // nowhere to keep a lock: rely on the bus
      path = std::filesystem::path(runtime) / "parlowen.lock";
    }
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) {
      log_fmt("多重起動を防ぐロックファイルを開けません: {}", path.string());
      return true;
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      instance_socket_ = socket_beside(path);
      return false;
    }
    instance_lock_ = std::move(fd);
    listen_for_second_starts(socket_beside(path));
    return true;
  }

  static std::filesystem::path socket_beside(const std::filesystem::path& lock) {
    return std::filesystem::path(lock).replace_extension(".sock");
  }

  // Second starts that reach this program through its socket (those without
  // the session bus) take the same way as those handed over by the bus.
  void listen_for_second_starts(const std::filesystem::path& socket) {
    const auto receive = [weak = weak_from_this()](Handover handover, std::shared_ptr<app::SecondStartReply> reply) {
      run_on_main([weak, handover = std::move(handover), reply = std::move(reply)] {
        if (const auto self = weak.lock()) self->second_start(handover.args, handover.cwd, reply);
      });
    };
    auto listener = InstanceListener::listen(socket, receive);
    if (!listener) {
      log_fmt("二つ目の起動を受け取れません: {}", listener.error());
      return;
    }
    instance_listener_ = std::move(*listener);
  }

  // Another program holds the lock: hand this start over to it.
  int hand_over_to_running() {
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    // What the running program answers goes to this start's standard error.
    const auto to_terminal = [](std::string_view text) {
      std::fwrite(text.data(), 1, text.size(), stderr);
      std::fflush(stderr);
    };
    const auto handed = hand_over(instance_socket_, Handover{config_.args, cwd.string()}, 5000, to_terminal);
    if (handed) return 0;
    log_fmt("パルロウェンはすでに動いていますが、引き継げません: {}", handed.error());
    return 1;
  }

  static gint on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
    auto* self = static_cast<GtkShellImpl*>(data);
    gint argc = 0;
    gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
    std::vector<std::string> args(argv, argv + argc);
    g_strfreev(argv);
    if (g_application_command_line_get_is_remote(command_line)) {
      const gchar* cwd = g_application_command_line_get_cwd(command_line);
      self->second_start(std::move(args), cwd != nullptr ? cwd : "", std::make_shared<CommandLineReply>(command_line));
      return 0;
    }
    if (!self->started_) self->start();
    return 0;
  }

  void start() {
    started_ = true;
    // Keeps the program running while no window is shown (a start at login).
    g_application_hold(G_APPLICATION(application_));
    // The main view first: creating it launches the web process, which then
    // starts up beside the rest of this start.
    setup_web_context();
    if (const auto built = build_main_window(); !built) return fail_start(built.error());
    watch_monitors();
    set_program_icon();
    note_start_time();
    // The hook runs once the loop is idle: the web process's launch is
    // completed on this loop, and the hook would otherwise hold it up. What
    // needs the hook's work meanwhile waits for it (after_setup).
    g_idle_add(
        [](gpointer data) -> gboolean {
          static_cast<GtkShellImpl*>(data)->finish_start();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  void finish_start() {
    if (handlers_.setup) {
      if (const auto set_up = run_setup(); !set_up) return fail_start(set_up.error());
    }
    set_up_ = true;
    for (std::function<void()>& call : std::exchange(after_setup_, {})) call();
  }

  // Runs `call` now once the start-up hook has run, otherwise right after it.
  // Main thread only.
  void after_setup(std::function<void()> call) {
    if (set_up_) return call();
    after_setup_.push_back(std::move(call));
  }

  void second_start(std::vector<std::string> args, std::string cwd, std::shared_ptr<app::SecondStartReply> reply) {
    if (!started_) return;
    after_setup([this, args = std::move(args), cwd = std::move(cwd), reply = std::move(reply)] {
      if (handlers_.second_instance) handlers_.second_instance(app_, args, cwd, reply);
    });
  }

  // The start-up hook; a fault thrown inside it fails the start like an error.
  std::expected<void, std::string> run_setup() {
    try {
      return handlers_.setup(app_);
    } catch (const std::exception& e) {
      return std::unexpected(std::string(e.what()));
    } catch (...) {
      return std::unexpected(std::string("原因のわからない例外"));
    }
  }

  void fail_start(const std::string& error) {
    log_fmt("パルロウェンの起動に失敗しました: {}", error);
    exiting_ = true;
    exit_code_ = 1;
    g_application_quit(G_APPLICATION(application_));
  }

  // The X server's time when this process started, through the main window
  // (realized for it, after the windows' icon is set: a window takes the
  // icon when it is realized).
  void note_start_time() {
    ShellWindow* main = window_on_main(std::string(app::kMainWindow));
    if (main == nullptr) return;
    gtk_widget_realize(main->window);
    if (GdkWindow* native = gtk_widget_get_window(main->window); native != nullptr && GDK_IS_X11_WINDOW(native))
      start_time_ = gdk_x11_get_server_time(native) - static_cast<guint32>(process_age_ms());
  }

  // The windows' icon: the program's icon from the resource folder, else the
  // icon theme's "parlowen" (an installed program has it in hicolor).
  void set_program_icon() {
    GList* icons = nullptr;
    if (const auto resources = resource_dir(); resources) {
      for (const int size : kIconSizes) {
        const std::filesystem::path file =
            *resources / "icons/hicolor" / (std::to_string(size) + "x" + std::to_string(size)) / "apps/parlowen.png";
        if (GdkPixbuf* icon = gdk_pixbuf_new_from_file(file.c_str(), nullptr); icon != nullptr)
          icons = g_list_append(icons, icon);
      }
    }
    if (icons != nullptr)
      gtk_window_set_default_icon_list(icons);
    else
      gtk_window_set_default_icon_name("parlowen");
    g_list_free_full(icons, g_object_unref);
  }

  // One web context for the process, with WebKit's own files (local storage,
  // caches) in folders of their own: $XDG_DATA_HOME/parlowen/webkit and
  // $XDG_CACHE_HOME/parlowen/webkit, never among the program's data files.
  // Both are the user's alone, and so are the program's folders they are in.
  void setup_web_context() {
    static WebKitWebContext* const context = [] {
      const std::filesystem::path data = std::filesystem::path(g_get_user_data_dir()) / "parlowen" / "webkit";
      const std::filesystem::path cache = std::filesystem::path(g_get_user_cache_dir()) / "parlowen" / "webkit";
      for (const std::filesystem::path& folder : {data.parent_path(), data, cache.parent_path(), cache})
        if (auto made = make_private_folder(folder); !made)
          log_fmt("ページのデータのフォルダーをほかのユーザーから読めないようにできません: {}（{}）",
                  made.error().message(), folder.string());
      WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
          "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
      WebKitWebContext* created = webkit_web_context_new_with_website_data_manager(manager);
      g_object_unref(manager);  // the context holds it
      // One local page: no memory caches sized for browsing the web.
      webkit_web_context_set_cache_model(created, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
      register_page_scheme(created);
      return created;  // lives as long as the process
    }();
    context_ = context;
  }


  // `related`: a view whose web process the new one shares, or null.
  WebKitWebView* make_view(ShellWindow& w, std::string_view query, WebKitWebView* related) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, nullptr);
    g_signal_connect(content, "script-message-with-reply-received::parlowen",
                     G_CALLBACK(&GtkShellImpl::on_page_message), &w);
    WebKitUserScript* bridge =
        webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, bridge);
    webkit_user_script_unref(bridge);

    if (settings_ == nullptr) {
      settings_ = webkit_settings_new();
      webkit_settings_set_hardware_acceleration_policy(settings_, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
      // The page plays and records nothing, draws no 3D and never goes back
      // in history: what WebKit keeps ready for those is left out.
      webkit_settings_set_enable_webgl(settings_, FALSE);
      webkit_settings_set_enable_media(settings_, FALSE);
      webkit_settings_set_enable_webaudio(settings_, FALSE);
      webkit_settings_set_enable_page_cache(settings_, FALSE);
    }
    auto* view = WEBKIT_WEB_VIEW(related != nullptr
                                     ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings",
                                                    settings_, "user-content-manager", content, nullptr)
                                     : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "settings",
                                                    settings_, "user-content-manager", content, nullptr));
    g_object_unref(content);  // the view holds it
    g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkShellImpl::on_decide_policy), &w);
    g_signal_connect(view, "load-changed", G_CALLBACK(&GtkShellImpl::on_load_changed), &w);
    g_object_set_data(G_OBJECT(view), "parlowen-shell", this);
    webkit_web_view_load_uri(view, page_uri(query).c_str());
    return view;
  }

  ShellWindow& add_window(std::string label, GtkWidget* window) {
    auto owned = std::make_unique<ShellWindow>();
    owned->shell = this;
    owned->label = label;
    owned->window = window;
    ShellWindow& w = *owned;
    {
      std::lock_guard lock(mutex_);
      windows_[label] = std::move(owned);
    }
    g_signal_connect(window, "delete-event", G_CALLBACK(&GtkShellImpl::on_delete), &w);
    g_signal_connect(window, "destroy", G_CALLBACK(&GtkShellImpl::on_destroy), &w);
    gtk_application_add_window(application_, GTK_WINDOW(window));
    return w;
  }

  std::expected<void, std::string> build_main_window() {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), kMainTitle);
    gtk_window_set_default_size(GTK_WINDOW(window), 900, 640);
    // Every start opens it in the middle of the screen, not wherever the
    // window manager finds room.
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    GdkGeometry limits{};
    limits.min_width = 480;
    limits.min_height = 360;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &limits, GDK_HINT_MIN_SIZE);
    ShellWindow& w = add_window(std::string(app::kMainWindow), window);
    w.hold_until_painted = true;
    w.view = make_view(w, "", nullptr);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(w.view));
    gtk_widget_show(GTK_WIDGET(w.view));  // the window itself stays hidden until the hook shows it
    return {};
  }

  std::expected<void, std::string> build_pill_window() {
    if (has_window(app::kPillWindow)) return std::unexpected(std::string("the pill window exists already"));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* gw = GTK_WINDOW(window);
    gtk_window_set_title(gw, kPillTitle);
    gtk_window_set_decorated(gw, FALSE);
    gtk_window_set_resizable(gw, FALSE);
    gtk_window_set_keep_above(gw, TRUE);
    gtk_window_set_accept_focus(gw, FALSE);
    gtk_window_set_focus_on_map(gw, FALSE);
    gtk_window_set_skip_taskbar_hint(gw, TRUE);
    gtk_window_set_skip_pager_hint(gw, TRUE);
    gtk_window_set_type_hint(gw, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
    // Transparent where the page is: an RGBA visual (with a compositor) and a
    // web view without background.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)); rgba != nullptr)
      gtk_widget_set_visual(window, rgba);
    gtk_widget_set_app_paintable(window, TRUE);
    ShellWindow& w = add_window(std::string(app::kPillWindow), window);
    ShellWindow* main = window_on_main(std::string(app::kMainWindow));
    w.view = make_view(w, "?view=pill", main != nullptr ? main->view : nullptr);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w.view, &clear);
    // Without a request the view asks for 200 px of height and the window
    // manager moves the window up to fit it.
    gtk_widget_set_size_request(GTK_WIDGET(w.view), 380, 56);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(w.view));
    gtk_widget_show(GTK_WIDGET(w.view));
    // Without a compositor nothing is transparent: the window itself takes
    // the pill's shape, so its corners show what is behind, not black.
    g_signal_connect(window, "size-allocate", G_CALLBACK(+[](GtkWidget* pill, GdkRectangle*, gpointer) {
                       shape_pill(pill);
                     }),
                     nullptr);
    g_signal_connect_object(gtk_widget_get_screen(window), "composited-changed",
                            G_CALLBACK(+[](GdkScreen*, gpointer pill) { shape_pill(GTK_WIDGET(pill)); }), window,
                            G_CONNECT_SWAPPED);
    return {};
  }

  // The pill's outline (a rectangle with half-round ends) as the window's
  // shape while no compositor runs; no shape while one does.
  static void shape_pill(GtkWidget* pill) {
    if (gdk_screen_is_composited(gtk_widget_get_screen(pill))) return gtk_widget_shape_combine_region(pill, nullptr);
    const int width = gtk_widget_get_allocated_width(pill);
    const int height = gtk_widget_get_allocated_height(pill);
    const double radius = std::min(width, height) / 2.0;
    cairo_region_t* shape = cairo_region_create();
    for (int y = 0; y < height; ++y) {
      // How far the round ends cut into the row, taken at the row's middle.
      const double from_centre = std::abs(y + 0.5 - height / 2.0);
      const int cut = static_cast<int>(std::lround(radius - std::sqrt(std::max(0.0, radius * radius - from_centre * from_centre))));
      const cairo_rectangle_int_t row{cut, y, std::max(0, width - 2 * cut), 1};
      cairo_region_union_rectangle(shape, &row);
    }
    gtk_widget_shape_combine_region(pill, shape);
    cairo_region_destroy(shape);
  }

  void destroy_windows() {
    std::vector<GtkWidget*> windows;
    {
      std::lock_guard lock(mutex_);
      for (auto& [_, w] : windows_) windows.push_back(w->window);
    }
    for (GtkWidget* window : windows) gtk_widget_destroy(window);
  }

  // --- monitors --------------------------------------------------------------

  void watch_monitors() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return;
    read_monitors();
    auto changed = G_CALLBACK(+[](GObject*, gpointer, gpointer data) { static_cast<GtkShellImpl*>(data)->read_monitors(); });
    g_signal_connect(display, "monitor-added", changed, this);
    g_signal_connect(display, "monitor-removed", changed, this);
    g_signal_connect(gdk_display_get_default_screen(display), "monitors-changed",
                     G_CALLBACK(+[](GdkScreen*, gpointer data) { static_cast<GtkShellImpl*>(data)->read_monitors(); }),
                     this);
  }

  void read_monitors() {
    GdkDisplay* display = gdk_display_get_default();
    std::vector<app::Monitor> list;
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      GdkRectangle geometry{};
      GdkRectangle work{};
      gdk_monitor_get_geometry(m, &geometry);
      gdk_monitor_get_workarea(m, &work);
      const int s = std::max(1, gdk_monitor_get_scale_factor(m));
      list.push_back({geometry.x * s, geometry.y * s, geometry.width * s, geometry.height * s, work.x * s, work.y * s,
                      work.width * s, work.height * s, static_cast<double>(s), m == primary});
    }
    std::lock_guard lock(mutex_);
    monitors_ = std::move(list);
    monitors_known_ = true;
  }

  // `window`'s rectangle in root coordinates, from the X server.
  std::optional<pill::Rect> window_rect(WindowHandle window) {
    if (window == kNoWindow || window > 0xffffffffU) return std::nullopt;
    std::lock_guard lock(x_mutex_);
    if (!x_display_) x_display_ = connect_display();
    if (!x_display_) return std::nullopt;
    xcb_connection_t* c = x_display_->connection.get();
    const auto id = static_cast<xcb_window_t>(window);
    const XcbPtr<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr));
    const XcbPtr<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
        c, xcb_translate_coordinates(c, id, x_display_->root, 0, 0), nullptr));
    if (!geometry || !origin) return std::nullopt;
    return pill::Rect{origin->dst_x, origin->dst_y, geometry->width, geometry->height};
  }

  // --- windows ---------------------------------------------------------------

  ShellWindow* window_on_main(const std::string& label) {
    std::lock_guard lock(mutex_);
    const auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }

  template <typename F>
  app::ShellResult window_op(std::string_view label, F op) {
    if (!has_window(label)) return std::unexpected("no window labelled " + std::string(label));
    run_on_main([self = shared_from_this(), label = std::string(label), op] {
      if (ShellWindow* w = self->window_on_main(label); w != nullptr) op(*w);
    });
    return {};
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<ShellWindow*>(data);
    app::WindowEvent event{app::WindowEventKind::CloseRequested};
    if (w->shell->handlers_.window_event) w->shell->handlers_.window_event(w->shell->app_, w->label, event);
    return event.cancel ? TRUE : FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<ShellWindow*>(data);
    GtkShellImpl* self = w->shell;
    const std::string label = w->label;
    // The view is destroyed after this handler and may still signal while it
    // stops its page: cut it off from the record freed below.
    if (w->view != nullptr) {
      g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(w->view), w);
      g_signal_handlers_disconnect_by_data(w->view, w);
    }
    if (w->reveal_timer != 0) g_source_remove(std::exchange(w->reveal_timer, 0));
    if (w->offscreen != nullptr) {  // with the view, when it renders there
      if (GdkFrameClock* clock = gtk_widget_get_frame_clock(w->offscreen); clock != nullptr)
        g_signal_handlers_disconnect_by_data(clock, w);
      gtk_widget_destroy(std::exchange(w->offscreen, nullptr));
    }
    if (GdkFrameClock* clock = gtk_widget_get_frame_clock(w->window); clock != nullptr)
      g_signal_handlers_disconnect_by_data(clock, w);
    w->hold_until_painted = false;
    std::unique_ptr<ShellWindow> gone;
    {
      std::lock_guard lock(self->mutex_);
      const auto it = self->windows_.find(label);
      if (it != self->windows_.end()) {
        gone = std::move(it->second);
        self->windows_.erase(it);
      }
    }
    app::WindowEvent event{app::WindowEventKind::Destroyed};
    if (!self->exiting_ && self->handlers_.window_event) self->handlers_.window_event(self->app_, label, event);
  }

  // --- page ------------------------------------------------------------------

  static std::string emit_script(std::string_view name, const nlohmann::ordered_json& payload) {
    return "window.__parlowen_emit(" + dump_json(std::string(name)) + "," + dump_json(payload) + ");";
  }

  void post_script(std::string label, std::string script) {
    run_on_main([self = shared_from_this(), label = std::move(label), script = std::move(script)]() mutable {
      ShellWindow* w = self->window_on_main(label);
      if (w == nullptr) return;
      if (!w->committed) {
        if (w->pending.size() == kMaxPendingScripts) {
          w->pending.pop_front();
          if (!std::exchange(w->dropped, true))
            log_fmt("{} のページが読み込まれないため、古いイベントを捨てます", w->label);
        }
        w->pending.push_back(std::move(script));
        return;
      }
      run_script(*w, script);
    });
  }

  static void run_script(ShellWindow& w, const std::string& script) {
    webkit_web_view_evaluate_javascript(w.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<ShellWindow*>(data);
    if (event == WEBKIT_LOAD_FINISHED) {
      w->loaded = true;
      wait_for_frames(*w);
    }
    if (event == WEBKIT_LOAD_STARTED) w->committed = false;
    if (event != WEBKIT_LOAD_COMMITTED) return;
    w->committed = true;
    while (!w->pending.empty()) {
      run_script(*w, w->pending.front());
      w->pending.pop_front();
    }
  }

  // --- showing the pill once painted ----------------------------------------

  // Maps the hidden pill held unseen and asks its page for the fence; a
  // show while it is held asks for a fence after the newer state. A seen
  // pill's page draws each new state itself.
  static void show_pill(ShellWindow& w) {
    const bool mapped = gtk_widget_get_visible(w.window);
    if (mapped && !w.unseen) return;
    trace_step("pill-show");
    if (GdkFrameClock* clock = gtk_widget_get_frame_clock(w.window); clock != nullptr)
      g_signal_handlers_disconnect_by_data(clock, &w);  // a paint watch of an earlier fence
    const unsigned request = ++w.show_request;
    if (!mapped) {
      hold_unseen(w, true);
      gtk_widget_show(w.window);
    }
    if (w.reveal_timer == 0)
      w.reveal_timer = g_timeout_add(kPillRevealLimitMs, [](gpointer data) -> gboolean {
        auto* pill = static_cast<ShellWindow*>(data);
        pill->reveal_timer = 0;
        let_pill_be_seen(*pill);
        return G_SOURCE_REMOVE;
      }, &w);
    // Before its document is there, the page answers no fence: the limit
    // lets the pill be seen.
    if (!w.committed) return;
    struct Fence {
      std::weak_ptr<GtkShellImpl> shell;
      std::string label;
      unsigned request;
    };
    webkit_web_view_call_async_javascript_function(
        w.view, kFenceScript, -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          const std::unique_ptr<Fence> fence(static_cast<Fence*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
          if (value != nullptr) g_object_unref(value);
          if (error != nullptr) return g_error_free(error);  // the limit lets the pill be seen
          const auto shell = fence->shell.lock();
          ShellWindow* pill = shell ? shell->window_on_main(fence->label) : nullptr;
          if (pill == nullptr || pill->show_request != fence->request || !pill->unseen) return;
          trace_step("pill-fenced");
          // The frame has come; the window's next paint once it is mapped
          // draws it (what is drawn before the map is lost).
          g_signal_connect(gtk_widget_get_frame_clock(pill->window), "after-paint",
                           G_CALLBACK(+[](GdkFrameClock*, gpointer held) {
                             auto& shown = *static_cast<ShellWindow*>(held);
                             GdkWindow* native = gtk_widget_get_window(shown.window);
                             if (native != nullptr && (gdk_window_get_state(native) & GDK_WINDOW_STATE_WITHDRAWN) != 0)
                               return;
                             let_pill_be_seen(shown);
                           }),
                           pill);
          gtk_widget_queue_draw(GTK_WIDGET(pill->view));
        },
        new Fence{w.shell->weak_from_this(), w.label, request});
  }

  // Holds the pill unseen (fully transparent, taking no clicks), or lets it
  // be seen again. Its drawing goes on: an empty bounding shape would stop
  // GDK from drawing the window at all.
  static void hold_unseen(ShellWindow& w, bool unseen) {
    w.unseen = unseen;
    gtk_widget_realize(w.window);
    cairo_region_t* nothing = unseen ? cairo_region_create() : nullptr;
    gtk_widget_input_shape_combine_region(w.window, nothing);
    if (nothing != nullptr) cairo_region_destroy(nothing);
    GdkWindow* native = gtk_widget_get_window(w.window);
    if (native == nullptr || !GDK_IS_X11_WINDOW(native)) return;
    Display* display = GDK_WINDOW_XDISPLAY(native);
    const Atom opacity = XInternAtom(display, "_NET_WM_WINDOW_OPACITY", False);
    if (!unseen) return (void)XDeleteProperty(display, GDK_WINDOW_XID(native), opacity);
    const long transparent = 0;
    XChangeProperty(display, GDK_WINDOW_XID(native), opacity, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&transparent), 1);
  }

  // The page has painted the state (or the limit has passed): from now on
  // the pill is seen, above the other windows.
  static void let_pill_be_seen(ShellWindow& w) {
    stop_holding_pill(w);
    hold_unseen(w, false);
    if (GdkWindow* native = gtk_widget_get_window(w.window); native != nullptr) gdk_window_raise(native);
    trace_step("pill-seen");
  }

  // Ends a show's wait: its timer, its paint watch and its fence. A hidden
  // pill is held no longer.
  static void stop_holding_pill(ShellWindow& w) {
    ++w.show_request;
    w.unseen = false;
    if (w.reveal_timer != 0) g_source_remove(std::exchange(w.reveal_timer, 0));
    if (GdkFrameClock* clock = gtk_widget_get_frame_clock(w.window); clock != nullptr)
      g_signal_handlers_disconnect_by_data(clock, &w);
  }

  // --- showing the main window once painted -------------------------------

  // Shows the window; a held one first renders its page offscreen.
  static void show_held(ShellWindow& w) {
    if (!w.hold_until_painted) return gtk_widget_show(w.window);
    if (w.rendering) return;
    // The page lays out at the size the window will have.
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
    if (w.offscreen == nullptr) w.offscreen = gtk_offscreen_window_new();
    gtk_widget_set_size_request(w.offscreen, width, height);
    move_view(w, w.offscreen);
    gtk_widget_show(w.offscreen);
    w.rendering = true;
    w.reveal_timer = g_timeout_add(kRevealLimitMs, [](gpointer data) -> gboolean {
      auto* held = static_cast<ShellWindow*>(data);
      held->reveal_timer = 0;
      reveal(*held);
      return G_SOURCE_REMOVE;
    }, &w);
    wait_for_frames(w);
  }

  // A hide while the page renders offscreen: the view goes back, and the
  // next show renders anew.
  static void stop_rendering(ShellWindow& w) {
    if (!w.rendering) return;
    if (w.reveal_timer != 0) g_source_remove(std::exchange(w.reveal_timer, 0));
    if (GdkFrameClock* clock = gtk_widget_get_frame_clock(w.offscreen); clock != nullptr)
      g_signal_handlers_disconnect_by_data(clock, &w);
    move_view(w, w.window);
    gtk_widget_hide(w.offscreen);
    w.rendering = false;
    w.waiting_frames = false;
  }

  static void move_view(ShellWindow& w, GtkWidget* to) {
    GtkWidget* view = GTK_WIDGET(w.view);
    g_object_ref(view);
    gtk_container_remove(GTK_CONTAINER(gtk_widget_get_parent(view)), view);
    gtk_container_add(GTK_CONTAINER(to), view);
    g_object_unref(view);
  }

  // Once the page renders offscreen and has loaded, looks at every picture
  // the offscreen window paints until one shows the page.
  static void wait_for_frames(ShellWindow& w) {
    if (!w.hold_until_painted || !w.rendering || !w.loaded || w.waiting_frames) return;
    GdkFrameClock* clock = gtk_widget_get_frame_clock(w.offscreen);
    if (clock == nullptr) return reveal(w);
    w.waiting_frames = true;
    g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
                       auto& held = *static_cast<ShellWindow*>(data);
                       if (shows_page(gtk_offscreen_window_get_surface(GTK_OFFSCREEN_WINDOW(held.offscreen))))
                         reveal(held);
                     }),
                     &w);
    gtk_widget_queue_draw(GTK_WIDGET(w.view));
  }

  // Whether `picture` shows a page rather than a blank one: more than four
  // colours on a 16-pixel grid (a page that has drawn only its background
  // has one).
  static bool shows_page(cairo_surface_t* picture) {
    if (picture == nullptr) return false;
    cairo_surface_t* image = cairo_surface_map_to_image(picture, nullptr);
    const unsigned char* data = cairo_image_surface_get_data(image);
    const int width = cairo_image_surface_get_width(image);
    const int height = cairo_image_surface_get_height(image);
    const int stride = cairo_image_surface_get_stride(image);
    std::vector<std::uint32_t> colours;
    const bool readable = data != nullptr && cairo_image_surface_get_format(image) != CAIRO_FORMAT_INVALID &&
                          cairo_image_surface_get_format(image) != CAIRO_FORMAT_A8;
    for (int y = 0; readable && y < height && colours.size() <= 4; y += 16) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
      for (int x = 0; x < width && colours.size() <= 4; x += 16)
        if (std::find(colours.begin(), colours.end(), row[x]) == colours.end()) colours.push_back(row[x]);
    }
    cairo_surface_unmap_image(picture, image);
    return colours.size() > 4;
  }

  // Maps a held window with its page (once only), taking the focus only
  // when the user has not chosen another window since the start.
  static void reveal(ShellWindow& w) {
    if (!w.hold_until_painted || !w.rendering) return;
    w.hold_until_painted = false;
    if (w.reveal_timer != 0) g_source_remove(std::exchange(w.reveal_timer, 0));
    cairo_surface_t* picture = gtk_offscreen_window_get_surface(GTK_OFFSCREEN_WINDOW(w.offscreen));
    gtk_widget_realize(w.window);
    GdkWindow* native = gtk_widget_get_window(w.window);
    const bool x11 = GDK_IS_X11_WINDOW(native);
    if (x11 && picture != nullptr) set_background_picture(native, picture);
    g_signal_handlers_disconnect_by_data(gtk_widget_get_frame_clock(w.offscreen), &w);
    move_view(w, w.window);
    gtk_widget_hide(w.offscreen);
    w.rendering = false;
    w.waiting_frames = false;
    const bool may_focus = !x11 || !w.shell->user_chose_a_window();
    if (x11) set_map_user_time(native, may_focus ? w.shell->start_time_ : 0);
    gtk_window_set_focus_on_map(GTK_WINDOW(w.window), may_focus);
    if (std::exchange(w.focus_on_reveal, false) && may_focus)
      gtk_window_present_with_time(GTK_WINDOW(w.window), x11 ? w.shell->start_time_ : GDK_CURRENT_TIME);
    else
      gtk_widget_show(w.window);
    gtk_window_set_focus_on_map(GTK_WINDOW(w.window), TRUE);
    if (!x11) return;
    // From its first paint on (after the map), the window draws itself: a
    // later resize must not show the old picture, and a later map may take
    // the focus again.
    g_signal_connect(gtk_widget_get_frame_clock(w.window), "after-paint",
                     G_CALLBACK(+[](GdkFrameClock* source, gpointer data) {
                       g_signal_handlers_disconnect_by_data(source, data);
                       GdkWindow* painted = gtk_widget_get_window(static_cast<ShellWindow*>(data)->window);
                       Display* display = GDK_WINDOW_XDISPLAY(painted);
                       XSetWindowBackgroundPixmap(display, GDK_WINDOW_XID(painted), None);
                       XDeleteProperty(display, GDK_WINDOW_XID(painted),
                                       XInternAtom(display, "_NET_WM_USER_TIME", False));
                     }),
                     &w);
  }

  // The user time the window manager reads when it maps `window`: the
  // start's time, or 0 (do not focus). Set on the window itself as well as
  // through GTK, whose user-time window not every window manager reads at the
  // map.
  static void set_map_user_time(GdkWindow* window, guint32 time) {
    if (time != 0) gdk_x11_window_set_user_time(window, time);
    Display* display = GDK_WINDOW_XDISPLAY(window);
    const long value = time;
    XChangeProperty(display, GDK_WINDOW_XID(window), XInternAtom(display, "_NET_WM_USER_TIME", False), XA_CARDINAL,
                    32, PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
  }

  // Whether the user has chosen a window since the start: another window is
  // active now than then, or the one active then has had the user's action
  // since (a terminal the program was started from, typed in again).
  bool user_chose_a_window() {
    Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    const Window active = active_window(display);
    if (active == 0) return false;
    GdkWindow* own = gdk_x11_window_lookup_for_display(gdk_display_get_default(), active);
    if (own != nullptr) return false;
    if (active != start_active_window_) return true;
    gdk_x11_display_error_trap_push(gdk_display_get_default());  // the window may be closing
    const std::optional<unsigned long> acted = user_time(display, active);
    gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
    return acted && start_time_ != 0 && x_time_after(*acted, start_time_);
  }

  // Makes `picture` the X window's background.
  static void set_background_picture(GdkWindow* window, cairo_surface_t* picture) {
    Display* display = GDK_WINDOW_XDISPLAY(window);
    const int scale = gdk_window_get_scale_factor(window);
    const int width = gdk_window_get_width(window) * scale;
    const int height = gdk_window_get_height(window) * scale;
    GdkVisual* visual = gdk_window_get_visual(window);
    const Pixmap pixmap =
        XCreatePixmap(display, GDK_WINDOW_XID(window), width, height, static_cast<unsigned>(gdk_visual_get_depth(visual)));
    cairo_surface_t* target =
        cairo_xlib_surface_create(display, pixmap, GDK_VISUAL_XVISUAL(visual), width, height);
    cairo_surface_set_device_scale(target, scale, scale);
    cairo_t* cr = cairo_create(target);
    cairo_set_source_surface(cr, picture, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(target);
    cairo_surface_destroy(target);
    XSetWindowBackgroundPixmap(display, GDK_WINDOW_XID(window), pixmap);
    XFreePixmap(display, pixmap);  // the window keeps it while it is the background
  }

  static gboolean on_page_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                  gpointer data) {
    auto* w = static_cast<ShellWindow*>(data);
    GtkShellImpl* self = w->shell;
    if (!self->set_up_) {
      // The commands need the start-up hook's work: the call waits for it.
      g_object_ref(message);
      webkit_script_message_reply_ref(reply);
      self->after_setup_.push_back([self, label = w->label, message, reply] {
        if (ShellWindow* again = self->window_on_main(label); again != nullptr)
          on_page_message(nullptr, message, reply, again);
        g_object_unref(message);
        webkit_script_message_reply_unref(reply);
      });
      return TRUE;
    }
    auto responder = std::make_shared<WebKitResponder>(reply, jsc_value_get_context(message));
    // Only the program's own page may call the core.
    if (!has_page_scheme(webkit_web_view_get_uri(w->view))) {
      responder->reject("calls are accepted from the program's page only");
      return TRUE;
    }
    char* text = jsc_value_to_json(message, 0);
    nlohmann::json call = text != nullptr ? nlohmann::json::parse(text, nullptr, false) : nlohmann::json();
    g_free(text);
    if (!call.is_object() || !call.contains("cmd") || !call["cmd"].is_string()) {
      responder->reject("a call needs the command's name in \"cmd\"");
      return TRUE;
    }
    const std::string name = call["cmd"].get<std::string>();
    nlohmann::json args = call.contains("args") ? call["args"] : nlohmann::json::object();
    const bool handled = self->handlers_.command && self->handlers_.command(self->app_, name, std::move(args), responder);
    if (!handled) responder->reject("command not found: " + name);
    return TRUE;
  }

  // Keeps every view on the program's page; links meant for a new window
  // (target "_blank", or clicked with Ctrl or Shift) to the web, mail or
  // telephone open with the desktop's handler.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* w = static_cast<ShellWindow*>(data);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && has_page_scheme(uri)) return FALSE;
    const unsigned modifiers = webkit_navigation_action_get_modifiers(action);
    const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                            (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
    const bool plain_click = webkit_navigation_action_get_mouse_button(action) == 1 &&
                             (modifiers & (GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_MOD4_MASK)) == 0;
    const bool link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    if (uri != nullptr && link && new_window && plain_click) {
      const std::string_view target(uri);
      const bool openable = target.starts_with("https:") || target.starts_with("http:") ||
                            target.starts_with("mailto:") || target.starts_with("tel:");
      // The opener waits for the browser's first word: never on this loop.
      if (openable && w->shell->app_.opener)
        std::thread([opener = w->shell->app_.opener, target = std::string(target)] {
          (void)opener->open(target);
        }).detach();
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  GtkShellConfig config_;
  GtkShellHandlers handlers_;  // set by run(), then read on the main thread only
  app::AppHandle app_;         // likewise
  GtkApplication* application_ = nullptr;
  WebKitWebContext* context_ = nullptr;  // the process's context; not owned
  WebKitSettings* settings_ = nullptr;   // shared by the views; owned
  UniqueFd instance_lock_;
  std::filesystem::path instance_socket_;                // the running program's, when it holds the lock
  std::unique_ptr<InstanceListener> instance_listener_;  // while this program holds the lock
  bool started_ = false;  // main thread only
  guint32 start_time_ = 0;                 // the X server's time when the process started; main thread only
  unsigned long start_active_window_ = 0;  // the window active at the start; main thread only after the constructor
  bool set_up_ = false;   // the start-up hook has run; main thread only
  std::vector<std::function<void()>> after_setup_;  // waiting for set_up_; main thread only
  std::atomic<bool> exiting_{false};
  std::atomic<int> exit_code_{0};

  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<ShellWindow>> windows_;  // guarded by mutex_; contents main thread only
  std::vector<app::Monitor> monitors_;                           // guarded by mutex_
  bool monitors_known_ = false;                                  // guarded by mutex_
  std::shared_ptr<pill::PillWindow> pill_;                       // guarded by mutex_
  std::mutex x_mutex_;
  std::optional<XcbDisplay> x_display_;  // guarded by x_mutex_; opened on the first window lookup
};

pill::Monitor to_pill_monitor(const app::Monitor& m) {
  return pill::Monitor{pill::Rect{m.x, m.y, m.width, m.height},
                       pill::Rect{m.work_x, m.work_y, m.work_width, m.work_height}, m.scale};
}

// The pill window's operations on the shell's window "pill". Holds the shell
// weakly: the shell owns it.
class GtkPillWindow final : public pill::PillWindow {
 public:
  explicit GtkPillWindow(std::weak_ptr<GtkShellImpl> shell) : shell_(std::move(shell)) {}

  bool exists() override {
    const auto shell = shell_.lock();
    return shell && shell->has_window(app::kPillWindow);
  }
  std::expected<std::optional<pill::Monitor>, std::string> primary_monitor() override {
    auto list = with_shell([](GtkShellImpl& s) { return s.monitors(); });
    if (!list) return std::unexpected(list.error());
    for (const app::Monitor& m : *list)
      if (m.primary) return to_pill_monitor(m);
    return std::nullopt;
  }
  std::expected<std::vector<pill::Monitor>, std::string> monitors() override {
    auto list = with_shell([](GtkShellImpl& s) { return s.monitors(); });
    if (!list) return std::unexpected(list.error());
    std::vector<pill::Monitor> out;
    for (const app::Monitor& m : *list) out.push_back(to_pill_monitor(m));
    return out;
  }
  std::optional<pill::Rect> monitor_area_of(WindowHandle window) override {
    const auto shell = shell_.lock();
    return shell ? shell->monitor_area_of(window) : std::nullopt;
  }
  std::expected<void, std::string> set_position(std::int32_t x, std::int32_t y) override {
    return with_shell([=](GtkShellImpl& s) { return s.set_window_position(app::kPillWindow, x, y); });
  }
  std::expected<void, std::string> set_size(std::int32_t width, std::int32_t height) override {
    return with_shell([=](GtkShellImpl& s) { return s.set_window_size(app::kPillWindow, width, height); });
  }
  std::expected<void, std::string> show_inactive() override {
    return with_shell([](GtkShellImpl& s) { return s.show_window_inactive(app::kPillWindow); });
  }
  std::expected<void, std::string> keep_above() override {
    return with_shell([](GtkShellImpl& s) { return s.raise_pill(); });
  }
  std::expected<void, std::string> hide() override {
    return with_shell([](GtkShellImpl& s) { return s.hide_window(app::kPillWindow); });
  }

 private:
  template <typename F>
  auto with_shell(F op) -> decltype(op(std::declval<GtkShellImpl&>())) {
    const auto shell = shell_.lock();
    if (!shell) return std::unexpected(std::string("the shell has ended"));
    return op(*shell);
  }

  const std::weak_ptr<GtkShellImpl> shell_;
};

std::shared_ptr<pill::PillWindow> GtkShellImpl::pill_window() {
  std::lock_guard lock(mutex_);
  if (!windows_.contains(std::string(app::kPillWindow))) return nullptr;
  if (!pill_) pill_ = std::make_shared<GtkPillWindow>(weak_from_this());
  return pill_;
}

}  // namespace

std::shared_ptr<GtkShell> GtkShell::create(GtkShellConfig config) {
  return std::make_shared<GtkShellImpl>(std::move(config));
}

}  // namespace parlowen::platform_linux
