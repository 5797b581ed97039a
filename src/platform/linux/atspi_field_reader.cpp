// The AT-SPI field reader; see atspi_field_reader.h.
//
// Finding the field: the target X window's _NET_WM_PID names the process; the
// accessible application with that process id is searched. Its active
// top-level windows (all of them when none says it is active) stand for the
// target window, since AT-SPI does not tell which X window an accessible is
// in. The deepest focused accessible there is taken first (a web view marks
// its document and the text area inside both as focused); when it is a
// password field the answer is Password, and when it shows the pasted text it
// is attached. Otherwise the text fields of those windows are searched in
// document order, password fields skipped. The walk visits at most
// kMaxWalkNodes accessibles, does not descend into hidden ones, and checks at
// most kMaxCandidates fields.
//
// Threads and locks
//   libatspi is not thread-safe. Every call into it, from any reader, is made
//   under one process-wide mutex (atspi_mutex), so readers on several
//   edit-watch threads (an old watch still ending while a new one starts)
//   take turns. libatspi dispatches the bus messages it receives inside its
//   blocking calls, and also wherever the default GLib main context is
//   iterated: in a process that runs a GTK main loop, the accessibility
//   bridge shares libatspi's bus connection, so messages may be handled on
//   the main thread meanwhile.
// Invariants
//   attached_ is set only together with a current generation_; every
//   attach_field starts by dropping it.
#include "platform/linux/atspi_field_reader.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <atspi/atspi.h>

#include "field_reader/field_text.h"
#include "platform/linux/xcb_util.h"

namespace parlowen::platform_linux {
namespace {

using field_reader::AttachResult;
using field_reader::AttachStatus;
using field_reader::FieldKind;
using field_reader::Generation;

constexpr std::size_t kMaxWalkNodes = 2000;
constexpr std::size_t kMaxCandidates = 200;
constexpr gint kMaxTextChars = 1'000'000;

std::mutex& atspi_mutex() {
  static std::mutex mutex;
  return mutex;
}

// atspi_init once per process; false when the accessibility bus is missing.
bool atspi_ready() {
  static const bool ready = [] {
    const int r = atspi_init();
    return r == 0 || r == 1;  // 1: already initialised (by the GTK bridge)
  }();
  return ready;
}

struct GObjectUnref {
  void operator()(void* p) const noexcept {
    if (p != nullptr) g_object_unref(p);
  }
};
template <typename T>
using GPtr = std::unique_ptr<T, GObjectUnref>;
using Accessible = GPtr<AtspiAccessible>;

// Owns the GError a libatspi call may set; true when the call failed.
class CallError {
 public:
  CallError() = default;
  CallError(const CallError&) = delete;
  CallError& operator=(const CallError&) = delete;
  ~CallError() { g_clear_error(&error_); }
  GError** out() { return &error_; }
  [[nodiscard]] bool failed() const { return error_ != nullptr; }

 private:
  GError* error_ = nullptr;
};

bool has_state(AtspiAccessible* a, AtspiStateType state) {
  GPtr<AtspiStateSet> states(atspi_accessible_get_state_set(a));
  return states && atspi_state_set_contains(states.get(), state);
}

std::optional<AtspiRole> role_of(AtspiAccessible* a) {
  CallError error;
  const AtspiRole role = atspi_accessible_get_role(a, error.out());
  if (error.failed()) return std::nullopt;
  return role;
}

bool is_password(AtspiAccessible* a) { return role_of(a) == ATSPI_ROLE_PASSWORD_TEXT; }

FieldKind kind_of(AtspiAccessible* a) {
  return role_of(a) == ATSPI_ROLE_TERMINAL ? FieldKind::Terminal : FieldKind::Plain;
}

// The roles searched when the focused accessible does not show the text.
bool is_text_field_role(AtspiRole role) {
  switch (role) {
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_PASSWORD_TEXT:
    case ATSPI_ROLE_DOCUMENT_TEXT:
    case ATSPI_ROLE_DOCUMENT_WEB:
    case ATSPI_ROLE_DOCUMENT_FRAME:
    case ATSPI_ROLE_TERMINAL:
      return true;
    default:
      return false;
  }
}

std::vector<Accessible> children_of(AtspiAccessible* a) {
  std::vector<Accessible> children;
  CallError error;
  const gint count = atspi_accessible_get_child_count(a, error.out());
  if (error.failed()) return children;
  for (gint i = 0; i < count; ++i) {
    CallError child_error;
    Accessible child(atspi_accessible_get_child_at_index(a, i, child_error.out()));
    if (!child_error.failed() && child) children.push_back(std::move(child));
  }
  return children;
}

// The text the accessible shows, line breaks normalised and in the form of
// its kind; nullopt when it has no Text interface or the read fails.
std::optional<std::string> read_text(AtspiAccessible* a, FieldKind kind) {
  GPtr<AtspiText> text(atspi_accessible_get_text_iface(a));
  if (!text) return std::nullopt;
  CallError count_error;
  const gint count = atspi_text_get_character_count(text.get(), count_error.out());
  if (count_error.failed() || count < 0) return std::nullopt;
  CallError read_error;
  gchar* raw = atspi_text_get_text(text.get(), 0, std::min(count, kMaxTextChars), read_error.out());
  if (read_error.failed() || raw == nullptr) {
    g_free(raw);
    return std::nullopt;
  }
  std::string s = field_reader::normalize_line_breaks(raw);
  g_free(raw);
  if (kind == FieldKind::Terminal) s = field_reader::trim_line_ends(s);
  return s;
}

bool shows_text(AtspiAccessible* a, FieldKind kind, const std::string& expected) {
  const std::optional<std::string> text = read_text(a, kind);
  return text && text->find(field_reader::normalize_field_text(kind, expected)) != std::string::npos;
}

// One walk over the target windows: the deepest focused accessible and the
// text fields in document order.
struct WindowScan {
  Accessible focused;
  std::size_t focused_depth = 0;
  std::vector<Accessible> fields;
};

WindowScan scan_windows(std::vector<Accessible> windows) {
  WindowScan scan;
  struct Pending {
    Accessible node;
    std::size_t depth;
  };
  std::vector<Pending> stack;
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) stack.push_back({std::move(*it), 0});
  std::size_t visited = 0;
  while (!stack.empty() && visited < kMaxWalkNodes) {
    Pending p = std::move(stack.back());
    stack.pop_back();
    ++visited;
    AtspiAccessible* a = p.node.get();
    if (p.depth > 0 && !has_state(a, ATSPI_STATE_SHOWING)) continue;
    const bool focused = has_state(a, ATSPI_STATE_FOCUSED);
    const std::optional<AtspiRole> role = role_of(a);
    std::vector<Accessible> children = children_of(a);
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({std::move(*it), p.depth + 1});
    if (role && is_text_field_role(*role) && scan.fields.size() < kMaxCandidates)
      scan.fields.push_back(Accessible(static_cast<AtspiAccessible*>(g_object_ref(a))));
    if (focused && (!scan.focused || p.depth > scan.focused_depth)) {
      scan.focused_depth = p.depth;
      scan.focused = std::move(p.node);
    }
  }
  return scan;
}

class AtspiFieldReader final : public field_reader::FieldReader {
 public:
  explicit AtspiFieldReader(XcbDisplay display)
      : display_(std::move(display)), wm_pid_(intern_atom(display_.connection.get(), "_NET_WM_PID")) {}

  ~AtspiFieldReader() override {
    std::lock_guard lock(atspi_mutex());
    attached_.reset();
  }

  AttachResult attach_field(WindowHandle target, std::string_view expected_text) override {
    std::lock_guard lock(atspi_mutex());
    attached_.reset();
    if (expected_text.empty()) return {};
    const std::string expected = field_reader::normalize_line_breaks(expected_text);

    const std::optional<std::uint32_t> pid = window_pid(target);
    if (!pid) return {};
    Accessible app = application_of(*pid);
    if (!app) return {};
    WindowScan scan = scan_windows(target_windows(app.get()));

    if (scan.focused) {
      AtspiAccessible* focused = scan.focused.get();
      if (is_password(focused)) return {AttachStatus::Password, 0};
      const FieldKind kind = kind_of(focused);
      if (shows_text(focused, kind, expected)) return attach(std::move(scan.focused), kind);
    }
    for (Accessible& field : scan.fields) {
      if (is_password(field.get())) continue;
      const FieldKind kind = kind_of(field.get());
      if (shows_text(field.get(), kind, expected)) return attach(std::move(field), kind);
    }
    return {};
  }

  std::optional<std::string> read_field_text(Generation generation) override {
    std::lock_guard lock(atspi_mutex());
    if (!current(generation)) return std::nullopt;
    return read_text(attached_.get(), kind_);
  }

  bool field_alive(Generation generation) override {
    std::lock_guard lock(atspi_mutex());
    if (!current(generation)) return false;
    CallError error;
    atspi_accessible_get_process_id(attached_.get(), error.out());
    return !error.failed();
  }

  bool field_is_password(Generation generation) override {
    std::lock_guard lock(atspi_mutex());
    return current(generation) && is_password(attached_.get());
  }

  std::string comparable_text(Generation generation, std::string_view text) override {
    if (!current(generation)) return std::string(text);
    return field_reader::normalize_field_text(kind_, text);
  }

 private:
  [[nodiscard]] bool current(Generation generation) const {
    return attached_ != nullptr && generation == generation_;
  }

  AttachResult attach(Accessible field, FieldKind kind) {
    attached_ = std::move(field);
    kind_ = kind;
    generation_ = next_generation_++;
    return {AttachStatus::Attached, generation_};
  }

  std::optional<std::uint32_t> window_pid(WindowHandle window) {
    if (window == kNoWindow || window > UINT32_MAX || wm_pid_ == XCB_ATOM_NONE) return std::nullopt;
    const auto items =
        get_property32(display_.connection.get(), static_cast<xcb_window_t>(window), wm_pid_);
    if (!items || items->empty() || (*items)[0] == 0) return std::nullopt;
    return (*items)[0];
  }

  static Accessible application_of(std::uint32_t pid) {
    Accessible desktop(atspi_get_desktop(0));
    if (!desktop) return nullptr;
    for (Accessible& app : children_of(desktop.get())) {
      CallError error;
      const guint app_pid = atspi_accessible_get_process_id(app.get(), error.out());
      if (!error.failed() && app_pid == pid) return std::move(app);
    }
    return nullptr;
  }

  static std::vector<Accessible> target_windows(AtspiAccessible* app) {
    std::vector<Accessible> windows = children_of(app);
    std::vector<Accessible> active;
    for (Accessible& w : windows)
      if (has_state(w.get(), ATSPI_STATE_ACTIVE)) active.push_back(std::move(w));
    if (!active.empty()) return active;
    return windows;  // none active: nothing was moved out
  }

  XcbDisplay display_;
  xcb_atom_t wm_pid_;
  Accessible attached_;  // guarded by atspi_mutex() while libatspi touches it
  FieldKind kind_ = FieldKind::Plain;
  Generation generation_ = 0;
  Generation next_generation_ = 1;
};

}  // namespace

std::expected<std::unique_ptr<field_reader::FieldReader>, field_reader::FieldReaderError>
make_atspi_field_reader() {
  std::optional<XcbDisplay> display = connect_display();
  if (!display) return std::unexpected(field_reader::FieldReaderError::Unavailable);
  {
    std::lock_guard lock(atspi_mutex());
    if (!atspi_ready()) return std::unexpected(field_reader::FieldReaderError::Unavailable);
  }
  return std::make_unique<AtspiFieldReader>(std::move(*display));
}

}  // namespace parlowen::platform_linux
