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
// kMaxWalkNodes accessibles, does not descend into hidden ones (a web view's
// wrappers, which never say they are showing, excepted), and checks at most
// kMaxCandidates fields.
//
// Threads and connections
//   Each reader has an AtspiBus of its own (a private D-Bus connection, see
//   atspi_bus.h), so a reader on the edit-watch thread never shares a
//   connection with GTK's accessibility bridge on the main thread.
// Invariants
//   attached_ is set only together with a current generation_; every
//   attach_field starts by dropping it.
#include "platform/linux/atspi_field_reader.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "field_reader/field_text.h"
#include "platform/linux/atspi_bus.h"
#include "platform/linux/xcb_util.h"

namespace parlowen::platform_linux {
namespace {

using field_reader::AttachResult;
using field_reader::AttachStatus;
using field_reader::FieldKind;
using field_reader::Generation;

constexpr std::size_t kMaxWalkNodes = 2000;
constexpr std::size_t kMaxCandidates = 200;

bool is_password(const AtspiBus& bus, const Accessible& a) { return bus.role_of(a) == ATSPI_ROLE_PASSWORD_TEXT; }

FieldKind kind_of(const AtspiBus& bus, const Accessible& a) {
  return bus.role_of(a) == ATSPI_ROLE_TERMINAL ? FieldKind::Terminal : FieldKind::Plain;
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

// The nodes a web view wraps its document in; they never say they are
// showing, though the document inside them is.
bool is_wrapper(std::optional<AtspiRole> role) {
  return role == ATSPI_ROLE_FILLER || role == ATSPI_ROLE_SCROLL_PANE;
}

// The text the accessible shows, line breaks normalised and in the form of
// its kind; nullopt when it has no Text interface or the read fails.
std::optional<std::string> read_text(const AtspiBus& bus, const Accessible& a, FieldKind kind) {
  const std::optional<std::string> raw = bus.text_of(a);
  if (!raw) return std::nullopt;
  std::string s = field_reader::normalize_line_breaks(*raw);
  if (kind == FieldKind::Terminal) s = field_reader::trim_line_ends(s);
  return s;
}

bool shows_text(const AtspiBus& bus, const Accessible& a, FieldKind kind, const std::string& expected) {
  const std::optional<std::string> text = read_text(bus, a, kind);
  return text && text->find(field_reader::normalize_field_text(kind, expected)) != std::string::npos;
}

// One walk over the target windows: the deepest focused accessible and the
// text fields in document order.
struct WindowScan {
  Accessible focused;
  std::size_t focused_depth = 0;
  std::vector<Accessible> fields;
};

WindowScan scan_windows(const AtspiBus& bus, std::vector<Accessible> windows) {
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
    const Accessible& a = p.node;
    const std::optional<AtspiRole> role = bus.role_of(a);
    if (p.depth > 0 && !bus.has_state(a, ATSPI_STATE_SHOWING) && !is_wrapper(role)) continue;
    const bool focused = bus.has_state(a, ATSPI_STATE_FOCUSED);
    std::vector<Accessible> children = bus.children_of(a);
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({std::move(*it), p.depth + 1});
    if (role && is_text_field_role(*role) && scan.fields.size() < kMaxCandidates) scan.fields.push_back(a);
    if (focused && (scan.focused.empty() || p.depth > scan.focused_depth)) {
      scan.focused_depth = p.depth;
      scan.focused = std::move(p.node);
    }
  }
  return scan;
}

class AtspiFieldReader final : public field_reader::FieldReader {
 public:
  AtspiFieldReader(XcbDisplay display, AtspiBus bus)
      : display_(std::move(display)),
        wm_pid_(intern_atom(display_.connection.get(), "_NET_WM_PID")),
        bus_(std::move(bus)) {}

  AttachResult attach_field(WindowHandle target, std::string_view expected_text) override {
    attached_.reset();
    if (expected_text.empty()) return {};
    const std::string expected = field_reader::normalize_line_breaks(expected_text);

    const std::optional<std::uint32_t> pid = window_pid(target);
    if (!pid) return {};
    const std::optional<Accessible> app = bus_.application_of(*pid);
    if (!app) return {};
    WindowScan scan = scan_windows(bus_, target_windows(*app));

    if (!scan.focused.empty()) {
      if (is_password(bus_, scan.focused)) return {AttachStatus::Password, 0};
      const FieldKind kind = kind_of(bus_, scan.focused);
      if (shows_text(bus_, scan.focused, kind, expected)) return attach(std::move(scan.focused), kind);
    }
    for (Accessible& field : scan.fields) {
      if (is_password(bus_, field)) continue;
      const FieldKind kind = kind_of(bus_, field);
      if (shows_text(bus_, field, kind, expected)) return attach(std::move(field), kind);
    }
    return {};
  }

  std::optional<std::string> read_field_text(Generation generation) override {
    if (!current(generation)) return std::nullopt;
    return read_text(bus_, *attached_, kind_);
  }

  bool field_alive(Generation generation) override {
    return current(generation) && bus_.role_of(*attached_).has_value();
  }

  bool field_is_password(Generation generation) override {
    return current(generation) && is_password(bus_, *attached_);
  }

  std::string comparable_text(Generation generation, std::string_view text) override {
    if (!current(generation)) return std::string(text);
    return field_reader::normalize_field_text(kind_, text);
  }

 private:
  [[nodiscard]] bool current(Generation generation) const {
    return attached_.has_value() && generation == generation_;
  }

  AttachResult attach(Accessible field, FieldKind kind) {
    attached_ = std::move(field);
    kind_ = kind;
    generation_ = next_generation_++;
    return {AttachStatus::Attached, generation_};
  }

  std::optional<std::uint32_t> window_pid(WindowHandle window) {
    if (window == kNoWindow || window > UINT32_MAX || wm_pid_ == XCB_ATOM_NONE) return std::nullopt;
    const auto items = get_property32(display_.connection.get(), static_cast<xcb_window_t>(window), wm_pid_);
    if (!items || items->empty() || (*items)[0] == 0) return std::nullopt;
    return (*items)[0];
  }

  std::vector<Accessible> target_windows(const Accessible& app) const {
    std::vector<Accessible> windows = bus_.children_of(app);
    std::vector<Accessible> active;
    for (const Accessible& w : windows)
      if (bus_.has_state(w, ATSPI_STATE_ACTIVE)) active.push_back(w);
    return active.empty() ? windows : active;
  }

  XcbDisplay display_;
  xcb_atom_t wm_pid_;
  AtspiBus bus_;
  std::optional<Accessible> attached_;
  FieldKind kind_ = FieldKind::Plain;
  Generation generation_ = 0;
  Generation next_generation_ = 1;
};

}  // namespace

std::expected<std::unique_ptr<field_reader::FieldReader>, field_reader::FieldReaderError>
make_atspi_field_reader() {
  std::optional<XcbDisplay> display = connect_display();
  if (!display) return std::unexpected(field_reader::FieldReaderError::Unavailable);
  std::optional<AtspiBus> bus = AtspiBus::connect();
  if (!bus) return std::unexpected(field_reader::FieldReaderError::Unavailable);
  return std::make_unique<AtspiFieldReader>(std::move(*display), std::move(*bus));
}

}  // namespace parlowen::platform_linux
