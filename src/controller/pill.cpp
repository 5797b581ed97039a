// The controller's side of the pill overlay.
#include "controller/pill.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "common/log.h"
#include "controller/controller.h"
#include "pill/placement.h"

namespace parlowen::controller {
namespace {

constexpr std::string_view kPillLabel = "pill";
constexpr Millis kNoticeTime{3000};

// Chooses the monitor for the paste target and moves the pill there, twice in
// a row (a move across monitors of different scales settles on the second).
void position_pill(Controller& c, pill::PillWindow& window) {
  const std::optional<WindowHandle> target = c.paste_target();

  std::optional<pill::Monitor> primary;
  if (auto p = window.primary_monitor())
    primary = *p;
  else
    log_fmt("プライマリモニターを取得できません: {}", p.error());
  std::vector<pill::Monitor> monitors;
  if (auto list = window.monitors())
    monitors = std::move(*list);
  else
    log_fmt("モニターの一覧を取得できません: {}", list.error());

  std::optional<pill::Rect> target_area;
  if (target) target_area = window.monitor_area_of(*target);

  const std::optional<pill::Monitor> monitor = pill::choose_pill_monitor(target_area, monitors, primary);
  if (!monitor) {
    log_line("モニターが見つからないため、録音ピルの位置を決められません");
    return;
  }
  const pill::Rect rect = pill::pill_rect(*monitor);
  for (int pass = 0; pass < 2; ++pass) {
    if (auto moved = window.set_position(rect.x, rect.y); !moved) {
      log_fmt("録音ピルを置けません: {}", moved.error());
      return;
    }
    if (auto sized = window.set_size(rect.width, rect.height); !sized)
      log_fmt("録音ピルの大きさを決められません: {}", sized.error());
  }
}

}  // namespace

void place_pill(Controller& c, const pill::PillState& state) {
  (void)c.next_pill_version();
  pill::PillWindow* window = c.services.pill.get();
  if (!window || !window->exists()) {
    log_line("録音ピルのウィンドウがありません");
    return;
  }
  position_pill(c, *window);

  if (auto sent = c.services.events->emit_to(kPillLabel, "pill-state", pill::to_json(state)); !sent)
    log_fmt("録音ピルへ状態を送れません: {}", sent.error());

  if (!window->show_inactive()) {
    log_line("録音ピルのウィンドウハンドルを取れません");
    return;
  }
  if (auto above = window->keep_above(); !above) log_fmt("録音ピルを最前面にできません: {}", above.error());
}

void hide_pill(Controller& c) {
  (void)c.next_pill_version();
  pill::PillWindow* window = c.services.pill.get();
  if (!window || !window->exists()) return;
  if (!window->hide()) log_line("録音ピルのウィンドウハンドルを取れません");
}

void sync_pill(Controller& c) {
  const bool busy = c.processing();
  const bool processing_current = c.pill_mark_current(PillMark::Processing);
  const bool notice_current = c.pill_mark_current(PillMark::Notice);
  if (!busy) {
    if (processing_current) hide_pill(c);
    return;
  }
  if (processing_current || notice_current) return;
  place_pill(c, pill::PillState::processing());
  c.set_pill_mark(PillMark::Processing, c.pill_version());
}

bool show_notice(Controller& c, const pill::PillState& state) {
  if (c.capture_runs()) return false;  // a notice never covers the recording pill
  if (c.services.prompts) c.services.prompts->requeue_shown_prompt(c);
  place_pill(c, state);
  const std::uint64_t version = c.pill_version();
  c.set_pill_mark(PillMark::Notice, version);
  // Weak: the timer must not keep the controller (and so itself) alive.
  std::weak_ptr<Controller> weak = c.weak_from_this();
  c.services.timer->schedule(kNoticeTime, [weak, version] {
    const std::shared_ptr<Controller> controller = weak.lock();
    if (!controller) return;
    const auto dispatch = controller->lock_dispatch();
    if (controller->pill_version() != version) return;  // something else has changed the pill since
    hide_pill(*controller);
    sync_pill(*controller);
    if (controller->services.prompts) controller->services.prompts->show_next_prompt(*controller);
  });
  return true;
}

void emit_pill_level(EventSink& events, std::uint64_t recording_id, float level) {
  (void)events.emit_to(kPillLabel, "pill-level", pill::pill_level_json(recording_id, level));
}

}  // namespace parlowen::controller
