#include "controller/controller.h"

#include <chrono>
#include <stdexcept>
#include <utility>

#include "common/log.h"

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
  try {
    while (std::optional<ControllerMessage> message = channel->receive()) {
      std::shared_ptr<Controller> controller = weak.lock();
      if (!controller) break;
      handle_controller_message(*controller, *message);
    }
  } catch (...) {
    // An internal fault ends the thread; closing below makes later sends
    // report that nobody receives them.
  }
  channel->close();
}

void send_controller_message(Controller& controller, const ControllerMessage& message) {
  if (!controller.channel->send(message))
    log_fmt("入力の処理が止まっているので、事象を捨てました: {}", to_text(message));
}

void handle_controller_message(Controller& c, const ControllerMessage& message) {
  std::lock_guard dispatch(c.dispatch_mutex);

  bool recording;
  {
    std::lock_guard lock(c.state_mutex);
    recording = c.state.recording.has_value();
  }

  // The target is noted before any refusal, so the notice lands on the
  // monitor the user is looking at.
  if (is_start(message) && !recording) {
    const WindowHandle window = c.services.windows->foreground_window();
    std::lock_guard lock(c.target_mutex);
    c.paste_target = window == 0 ? std::nullopt : std::optional<WindowHandle>(window);
  }

  if (!c.engine_ready->load()) {
    if (is_start(message)) {
      c.services.effects->show_notice(c, NoticeReason::Preparing);
      return;
    }
    if (message.kind == MessageKind::HoldReleased) return;
  }

  if (is_start(message) && !recording && c.update_pending.load()) {
    c.services.effects->show_notice(c, NoticeReason::Updating);
    return;
  }

  bool busy_before;
  bool idle_before;
  std::vector<ControllerAction> actions;
  {
    std::unique_lock lock(c.state_mutex);
    busy_before = c.state.recording.has_value();
    idle_before = c.state.idle();
    const bool paused = c.hotkey->paused();
    if (is_start(message) && !busy_before && paused) return;  // silently: the user paused the hotkey

    if (message.kind == MessageKind::MicrophoneLost && c.state.recording == message.id)
      c.lost_microphone.insert(message.id);
    actions = transition(c.state, message);
  }

  c.services.effects->execute_actions(c, actions);
  c.services.effects->sync_escape_shortcut(c);
  c.services.effects->sync_pill(c);

  bool busy_after;
  bool idle_after;
  {
    std::lock_guard lock(c.state_mutex);
    busy_after = c.state.recording.has_value();
    idle_after = c.state.idle();
  }
  if (busy_after != busy_before || idle_after != idle_before) {
    auto emitted = c.services.events->emit_to("main", "home-updated", nullptr);
    if (!emitted) log_fmt("ホームへ更新を知らせられません: {}", emitted.error());
    c.services.tray->refresh_tray(false);
  }
}

void handle_hotkey_event(Controller& c, ShortcutKind shortcut, bool released) {
  std::optional<ControllerMessage> message;
  switch (shortcut) {
    case ShortcutKind::Hotkey: {
      const SteadyTime now = c.services.clock->now();
      std::lock_guard press(c.press_mutex);
      if (!released) {
        if (!take_press_locked(c.hotkey_press, now)) break;
        // A running recording keeps the mode it was started in.
        std::optional<bool> hold;
        {
          std::lock_guard lock(c.state_mutex);
          hold = c.state.recording ? std::optional<bool>(c.state.hold_started) : std::nullopt;
        }
        if (!hold) hold = c.home->settings().settings_snapshot().hotkey_mode == home::HotkeyMode::Hold;
        c.press_mode = *hold;
        message = ControllerMessage::of(*hold ? MessageKind::HoldPressed : MessageKind::Toggle);
      } else {
        if (!c.hotkey_press.last_event) break;
        c.hotkey_press.last_event.reset();
        if (c.press_mode)
          message = ControllerMessage::hold_released(now - c.hotkey_press.first_press >= kHoldLongEnough);
      }
      break;
    }
    case ShortcutKind::Escape: {
      const SteadyTime now = c.services.clock->now();
      std::lock_guard press(c.esc_press_mutex);
      if (!released) {
        if (take_press_locked(c.esc_press, now)) message = ControllerMessage::of(MessageKind::Escape);
      } else {
        c.esc_press.last_event.reset();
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
  std::lock_guard dispatch(c.dispatch_mutex);
  {
    std::lock_guard lock(c.state_mutex);
    if (!c.state.idle()) return false;
  }
  c.services.effects->flush_prompts(c);
  return true;
}

void set_update_pending(Controller& c, bool pending) {
  std::lock_guard dispatch(c.dispatch_mutex);
  c.update_pending.store(pending);
}

void reset_hotkey_press(Controller& c) {
  std::lock_guard press(c.press_mutex);
  c.hotkey_press = PressState{};
}

bool is_recording(Controller& c) {
  std::lock_guard lock(c.state_mutex);
  return c.state.recording.has_value();
}

bool is_idle(Controller& c) {
  std::lock_guard lock(c.state_mutex);
  return c.state.idle();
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
