#include "controller/controller.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <span>
#include <string>
#include <stdexcept>
#include <utility>

#include "common/log.h"
#include "controller/effect_runner.h"

namespace parlowen::controller {
namespace {

constexpr auto kRepeatWindow = std::chrono::seconds(2);
constexpr auto kHoldLongEnough = std::chrono::milliseconds(300);

bool is_start(const ControllerMessage& m) {
  return m.kind == MessageKind::Toggle || m.kind == MessageKind::HoldPressed;
}

// A press event under the repeat rule: true for a new press (none in
// progress, or 2 s or more since the previous event), false for an
// auto-repeat, which only moves `last_event`.
bool take_press_locked(PressState& press, SteadyTime now) {
  if (press.last_event && now - *press.last_event < kRepeatWindow) {
    press.last_event = now;  // auto-repeat
    return false;
  }
  press.first_press = now;
  press.last_event = now;
  return true;
}

}  // namespace

Controller::Controller(ControllerServices s, std::shared_ptr<home::HomeState> h, std::shared_ptr<HotkeyAccess> k,
                       std::shared_ptr<std::atomic<bool>> ready)
    : services(std::move(s)), home(std::move(h)), hotkey(std::move(k)), engine_ready(std::move(ready)) {
  if (!services.effects || !services.windows || !services.events || !services.tray || !services.clock ||
      !services.timer || !services.threads || !home || !hotkey || !engine_ready)
    throw std::invalid_argument("Controller needs every service");
}

Controller::~Controller() { channel->close(); }

std::shared_ptr<Controller> start_controller(ControllerServices services, std::shared_ptr<home::HomeState> home,
                                             std::shared_ptr<HotkeyAccess> hotkey,
                                             std::shared_ptr<std::atomic<bool>> engine_ready) {
  auto controller =
      std::make_shared<Controller>(std::move(services), std::move(home), std::move(hotkey), std::move(engine_ready));
  std::weak_ptr<Controller> weak = controller;
  if (!controller->services.threads->spawn(
          [channel = controller->channel, weak] { controller_thread(channel, weak); }))
    throw std::runtime_error("the controller thread cannot be started");
  return controller;
}

void controller_thread(std::shared_ptr<Channel<ControllerMessage>> channel, std::weak_ptr<Controller> weak) {
  while (std::optional<ControllerMessage> message = channel->receive()) {
    std::shared_ptr<Controller> controller = weak.lock();
    if (!controller) break;
    handle_controller_message(*controller, *message);
  }
  channel->close();
}

void send_controller_message(Controller& controller, const ControllerMessage& message) {
  if (!controller.channel->send(message))
    log_fmt("入力の処理が止まっているので、事象を捨てました: {}", to_text(message));
}

namespace {

// The text of the fault in flight, for the log.
std::string fault_text() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "原因のわからない例外";
  }
}

// Runs one step of the recovery; a second fault there is logged and the
// recovery goes on, so it always ends.
template <typename F>
void recovery_step(F&& step) noexcept {
  try {
    std::forward<F>(step)();
  } catch (...) {
    log_fmt("待機状態に戻す途中でも異常が起きました: {}", fault_text());
  }
}

}  // namespace

void recover_to_idle_locked(Controller& c, const ControllerMessage& message, const std::string& fault) noexcept {
  recovery_step([&] { log_fmt("{} の処理中に異常が起きたので、待機状態に戻します: {}", to_text(message), fault); });

  // The state forgets the recording and every job; ids keep counting on.
  std::optional<RecordingId> recording;
  std::vector<DictationJob> jobs;
  bool capture_left = false;
  {
    std::lock_guard lock(c.state_mutex_);
    recording = std::exchange(c.state_.recording, std::nullopt);
    capture_left = c.capture_.has_value();
    jobs = std::exchange(c.state_.jobs, {});
    c.state_.hold_started = false;
    c.state_.key_held = false;
    for (const DictationJob& job : jobs) {
      c.prepared_.erase(job.id);
      c.lost_microphone_.erase(job.id);
    }
    if (recording) c.lost_microphone_.erase(*recording);
  }

  // A capture still running (also one a recording's finish did not take
  // over yet) stops the way an Esc stops it.
  if (recording || capture_left) {
    const ControllerAction discard{ActionKind::DiscardRecording, recording.value_or(0)};
    recovery_step([&] { c.services.effects->execute_actions(c, std::span(&discard, 1)); });
  }

  // One notice tells the user the work was lost: a text that was to be
  // pasted, else the speech that was being recorded or recognised.
  const bool text_lost = std::ranges::any_of(jobs, [](const DictationJob& j) { return j.stage != JobStage::Recognizing; });
  if (recording || !jobs.empty()) {
    const NoticeReason notice = text_lost ? NoticeReason::PasteFailed : NoticeReason::RecognitionFailed;
    recovery_step([&] { (void)c.services.effects->show_notice(c, notice); });
  }
  recovery_step([&] { c.services.effects->sync_escape_shortcut(c); });
  recovery_step([&] { c.services.effects->sync_pill(c); });
  c.home_changed_ = false;
  recovery_step([&] { emit_home_updated(c); });
  recovery_step([&] { c.services.tray->refresh_tray(false); });
}

void handle_controller_message(Controller& c, const ControllerMessage& message, bool home_changed) {
  std::lock_guard dispatch(c.dispatch_mutex_);
  bool acted = false;
  try {
    handle_message_locked(c, message, home_changed, acted);
  } catch (...) {
    const std::string fault = fault_text();
    // Once every effect has run, the state matches what was started: the
    // workers report as usual and only the follow-up (Esc, pill, home
    // screen, tray) was cut short; the next message brings that up to date.
    if (acted)
      log_fmt("{} の処理の終わりに異常が起きました: {}", to_text(message), fault);
    else
      recover_to_idle_locked(c, message, fault);
  }
}

void handle_message_locked(Controller& c, const ControllerMessage& message, bool home_changed, bool& acted) {
  c.home_changed_ = home_changed;

  const bool recording = c.recording();

  // The target is noted before any refusal, so the notice lands on the
  // monitor the user is looking at.
  if (is_start(message) && !recording) {
    const WindowHandle window = c.services.windows->foreground_window();
    c.set_paste_target(window == 0 ? std::nullopt : std::optional<WindowHandle>(window));
  }

  // A refused message changes nothing, but a change the caller made still
  // reaches the home screen.
  const auto refuse = [&c] {
    if (std::exchange(c.home_changed_, false)) emit_home_updated(c);
  };

  if (!c.engine_ready->load()) {
    if (is_start(message)) {
      c.services.effects->show_notice(c, NoticeReason::Preparing);
      return refuse();
    }
    if (message.kind == MessageKind::HoldReleased) return refuse();
  }

  if (is_start(message) && !recording && c.update_pending_.load()) {
    c.services.effects->show_notice(c, NoticeReason::Updating);
    return refuse();
  }

  bool busy_before;
  bool idle_before;
  std::vector<ControllerAction> actions;
  {
    std::unique_lock lock(c.state_mutex_);
    busy_before = c.state_.recording.has_value();
    idle_before = c.state_.idle();
    const bool paused = c.hotkey->paused();
    if (is_start(message) && !busy_before && paused) {
      lock.unlock();
      return refuse();  // silently: the user paused the hotkey
    }

    if (message.kind == MessageKind::MicrophoneLost && c.state_.recording == message.id)
      c.lost_microphone_.insert(message.id);
    actions = transition(c.state_, message);
  }

  c.services.effects->execute_actions(c, actions);
  acted = true;
  c.services.effects->sync_escape_shortcut(c);
  c.services.effects->sync_pill(c);

  bool busy_after;
  bool idle_after;
  {
    std::lock_guard lock(c.state_mutex_);
    busy_after = c.state_.recording.has_value();
    idle_after = c.state_.idle();
  }
  const bool state_changed = busy_after != busy_before || idle_after != idle_before;
  if (std::exchange(c.home_changed_, false) || state_changed) emit_home_updated(c);
  if (state_changed) c.services.tray->refresh_tray(false);
}

void handle_hotkey_event(Controller& c, ShortcutKind shortcut, bool released) {
  std::optional<ControllerMessage> message;
  switch (shortcut) {
    case ShortcutKind::Hotkey: {
      const SteadyTime now = c.services.clock->now();
      std::lock_guard press(c.press_mutex_);
      if (!released) {
        if (!take_press_locked(c.hotkey_press_, now)) break;
        // A running recording keeps the mode it was started in.
        std::optional<bool> hold = c.recording_hold_mode();
        if (!hold) hold = c.home->settings().settings_snapshot().hotkey_mode == home::HotkeyMode::Hold;
        c.press_mode_ = *hold;
        message = ControllerMessage::of(*hold ? MessageKind::HoldPressed : MessageKind::Toggle);
      } else {
        if (!c.hotkey_press_.last_event) break;
        c.hotkey_press_.last_event.reset();
        if (c.press_mode_)
          message = ControllerMessage::hold_released(now - c.hotkey_press_.first_press >= kHoldLongEnough);
      }
      break;
    }
    case ShortcutKind::Escape: {
      const SteadyTime now = c.services.clock->now();
      std::lock_guard press(c.esc_press_mutex_);
      if (!released) {
        if (take_press_locked(c.esc_press_, now)) message = ControllerMessage::of(MessageKind::Escape);
      } else {
        c.esc_press_.last_event.reset();
      }
      break;
    }
    case ShortcutKind::Other:
      break;
  }
  if (message) send_controller_message(c, *message);
}

void on_global_shortcut(const std::shared_ptr<Controller>& controller, ShortcutKind shortcut, bool released) {
  if (controller) handle_hotkey_event(*controller, shortcut, released);
}

bool flush_prompts_if_idle(Controller& c) {
  const auto dispatch = c.lock_dispatch();
  if (!c.idle()) return false;
  c.services.effects->flush_prompts(c);
  return true;
}

void set_update_pending(Controller& c, bool pending) {
  std::lock_guard dispatch(c.dispatch_mutex_);
  c.update_pending_.store(pending);
}

void reset_hotkey_press(Controller& c) {
  std::lock_guard press(c.press_mutex_);
  c.hotkey_press_ = PressState{};
}

bool Controller::recording() {
  std::lock_guard lock(state_mutex_);
  return state_.recording.has_value();
}

bool Controller::idle() {
  std::lock_guard lock(state_mutex_);
  return state_.idle();
}

bool Controller::job_exists(RecordingId id) {
  std::lock_guard lock(state_mutex_);
  return std::ranges::any_of(state_.jobs, [id](const DictationJob& job) { return job.id == id; });
}

namespace {
// A job that Esc would still cancel: not yet pasting and not cancelled.
bool waiting(const DictationJob& job) { return job.stage != JobStage::Pasting && !job.escaped; }
}  // namespace

bool Controller::cancellable() {
  std::lock_guard lock(state_mutex_);
  return state_.recording.has_value() || std::ranges::any_of(state_.jobs, waiting);
}

bool Controller::processing() {
  std::lock_guard lock(state_mutex_);
  return !state_.recording && std::ranges::any_of(state_.jobs, waiting);
}

std::optional<bool> Controller::recording_hold_mode() {
  std::lock_guard lock(state_mutex_);
  return state_.recording ? std::optional<bool>(state_.hold_started) : std::nullopt;
}

std::vector<ControllerAction> Controller::apply_transition(const ControllerMessage& message) {
  std::lock_guard lock(state_mutex_);
  return transition(state_, message);
}

ControllerState Controller::state_snapshot() {
  std::lock_guard lock(state_mutex_);
  return state_;
}

void Controller::keep_prepared(RecordingId id, PreparedText text) {
  std::lock_guard lock(state_mutex_);
  prepared_.insert_or_assign(id, std::move(text));
}

std::optional<PreparedText> Controller::take_prepared(RecordingId id) {
  std::lock_guard lock(state_mutex_);
  auto it = prepared_.find(id);
  if (it == prepared_.end()) return std::nullopt;
  PreparedText text = std::move(it->second);
  prepared_.erase(it);
  return text;
}

void Controller::note_lost_microphone(RecordingId id) {
  std::lock_guard lock(state_mutex_);
  lost_microphone_.insert(id);
}

bool Controller::take_lost_microphone(RecordingId id) {
  std::lock_guard lock(state_mutex_);
  return lost_microphone_.erase(id) > 0;
}

void Controller::remember_latest(const PreparedText& text) {
  std::lock_guard lock(state_mutex_);
  if (text.target && text.history_row)
    latest_ = LatestResult{*text.target, *text.history_row};
  else
    latest_.reset();
}

std::optional<LatestResult> Controller::latest_result() {
  std::lock_guard lock(state_mutex_);
  return latest_;
}

std::optional<RunningCapture> Controller::keep_capture(RunningCapture capture) {
  std::lock_guard lock(state_mutex_);
  std::optional<RunningCapture> previous = take_capture_locked();
  capture_.emplace(std::move(capture));
  return previous;
}

std::optional<RunningCapture> Controller::take_capture() {
  std::lock_guard lock(state_mutex_);
  return take_capture_locked();
}

std::optional<RunningCapture> Controller::take_capture_locked() {
  std::optional<RunningCapture> taken;
  if (capture_) {
    taken.emplace(std::move(*capture_));
    capture_.reset();
  }
  return taken;
}

bool Controller::capture_runs() {
  std::lock_guard lock(state_mutex_);
  return capture_.has_value();
}

bool Controller::exchange_esc_registered(bool registered) {
  std::lock_guard lock(state_mutex_);
  return std::exchange(esc_registered_, registered);
}

void Controller::reset_esc_press() {
  std::lock_guard press(esc_press_mutex_);
  esc_press_ = PressState{};
}

std::optional<std::uint64_t>& Controller::mark_locked(PillMark mark) {
  switch (mark) {
    case PillMark::Processing: return processing_mark_;
    case PillMark::Notice: return notice_mark_;
    case PillMark::Prompt: return prompt_mark_;
  }
  throw std::invalid_argument("unknown pill mark");
}

void Controller::set_pill_mark(PillMark mark, std::uint64_t version) {
  std::lock_guard lock(state_mutex_);
  mark_locked(mark) = version;
}

bool Controller::pill_mark_current(PillMark mark) {
  std::lock_guard lock(state_mutex_);
  const std::optional<std::uint64_t>& value = mark_locked(mark);
  return value && *value == pill_version_.load();
}

std::optional<std::uint64_t> Controller::pill_mark(PillMark mark) {
  std::lock_guard lock(state_mutex_);
  return mark_locked(mark);
}

void Controller::set_paste_target(std::optional<WindowHandle> window) {
  std::lock_guard lock(target_mutex_);
  paste_target_ = window;
}

std::optional<WindowHandle> Controller::paste_target() {
  std::lock_guard lock(target_mutex_);
  return paste_target_;
}

bool start_worker(Controller& c, const ControllerAction& action, std::function<void()> body) {
  MessageKind failure = MessageKind::RecognitionFailed;
  switch (action.kind) {
    case ActionKind::FinishRecording: failure = MessageKind::RecognitionFailed; break;
    case ActionKind::StartPaste: failure = MessageKind::PasteFailed; break;
    case ActionKind::StartRecording:
    case ActionKind::DiscardRecording:
    case ActionKind::DropEscapedJob:
      throw std::invalid_argument("no worker belongs to this action");
  }
  if (c.services.threads->spawn(std::move(body))) return true;
  // The dispatch lock is held here: the report goes through the channel and
  // the message entry handles it once this message is done.
  send_controller_message(c, ControllerMessage::with_id(failure, action.id));
  return false;
}

}  // namespace parlowen::controller
