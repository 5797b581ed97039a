#pragma once
// The shared dictation controller: its record, the controller thread that
// drains the message channel, the message entry that serialises all work,
// and the hotkey handler that turns global-shortcut events into messages.
//
// Threads
//   controller thread   drains `channel` and calls handle_controller_message.
//   worker threads      (post-recording, paste job) call
//                       handle_controller_message directly with their reports.
//   hotkey service      calls handle_hotkey_event; never takes dispatch_mutex.
//   page commands       flush_prompts_if_idle, set_update_pending, is_idle ...
// Locks, in this order
//   dispatch_mutex   held for the whole handling of one message, the effect
//                    runner included; not recursive.
//   state_mutex      guards state, latest, prepared, lost_microphone,
//                    esc_registered, capture and the pill marks; taken briefly.
//   the hotkey state's flag lock (HotkeyAccess::paused) after state_mutex.
//   press_mutex may be held while state_mutex is taken, never the reverse.
//   esc_press_mutex and target_mutex are innermost: nothing is taken inside them.
// Invariants
//   Everything that changes `state` runs under dispatch_mutex, so the state
//   only changes through the message being handled.
//   update_pending is written only under dispatch_mutex.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "common/channel.h"
#include "common/clock.h"
#include "common/event_sink.h"
#include "common/window_system.h"
#include "controller/desktop.h"
#include "controller/effect_runner.h"
#include "controller/hotkey_access.h"
#include "controller/message.h"
#include "controller/prompt_host.h"
#include "controller/running_capture.h"
#include "controller/thread_spawner.h"
#include "controller/transition.h"
#include "home/home_state.h"
#include "pill/pill_window.h"
#include "sound/cue_player.h"

namespace parlowen::controller {

// The seams the controller acts through; all must be set.
struct ControllerServices {
  std::shared_ptr<EffectRunner> effects;
  std::shared_ptr<WindowSystem> windows;  // only the window in front is asked
  std::shared_ptr<EventSink> events;
  std::shared_ptr<TrayRefresher> tray;
  std::shared_ptr<Clock> clock;
  std::shared_ptr<Timer> timer;
  std::shared_ptr<ThreadSpawner> threads;
  // These three may be left empty where a test does not need them: without a
  // pill window every show and hide is a no-op apart from its log line,
  // without a cue player cues are silent, without a prompt host there are no
  // prompts.
  std::shared_ptr<pill::PillWindow> pill = nullptr;
  std::shared_ptr<sound::CuePlayer> cues = nullptr;
  std::shared_ptr<PromptHost> prompts = nullptr;
};

// A text waiting to be pasted, kept under its recording id.
struct PreparedText {
  std::optional<WindowHandle> target;       // the paste target
  std::optional<std::int64_t> history_row;  // its history row
  std::string text;
  SteadyTime finished_at{};  // when the recording was finished
  double recognition_ms = 0;
};

// The last dictation that was pasted or cancelled by Esc, for the re-paste.
struct LatestResult {
  WindowHandle target = 0;
  std::int64_t history_row = 0;
};

// Auto-repeat and hold timing of one key.
struct PressState {
  SteadyTime first_press{};               // the press that began the current key-down
  std::optional<SteadyTime> last_event;   // latest press or auto-repeat; empty: no press in progress
};

struct Controller : std::enable_shared_from_this<Controller> {
  // Use start_controller.
  Controller(ControllerServices services, std::shared_ptr<home::HomeState> home,
             std::shared_ptr<HotkeyAccess> hotkey, std::shared_ptr<std::atomic<bool>> engine_ready);
  // Closes the channel, so the controller thread ends. Never joins it: the
  // last reference may be dropped on that very thread.
  ~Controller();
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  const ControllerServices services;
  const std::shared_ptr<home::HomeState> home;
  const std::shared_ptr<HotkeyAccess> hotkey;
  const std::shared_ptr<std::atomic<bool>> engine_ready;  // false while the models load
  const std::shared_ptr<Channel<ControllerMessage>> channel =
      std::make_shared<Channel<ControllerMessage>>();

  std::mutex dispatch_mutex;
  std::atomic<bool> update_pending{false};  // written under dispatch_mutex

  std::mutex state_mutex;
  ControllerState state;                          // guarded by state_mutex
  std::optional<LatestResult> latest;             // guarded by state_mutex
  std::map<RecordingId, PreparedText> prepared;   // guarded by state_mutex
  std::set<RecordingId> lost_microphone;          // guarded by state_mutex
  bool esc_registered = false;                    // guarded by state_mutex
  std::optional<RunningCapture> capture;          // guarded by state_mutex
  // Values of pill_version right after "processing", a notice or a prompt was
  // put on the pill (see controller/pill.h).
  std::optional<std::uint64_t> processing_mark;   // guarded by state_mutex
  std::optional<std::uint64_t> notice_mark;       // guarded by state_mutex
  std::optional<std::uint64_t> prompt_mark;       // guarded by state_mutex

  std::atomic<std::uint64_t> pill_version{0};

  std::mutex press_mutex;
  PressState hotkey_press;  // guarded by press_mutex
  bool press_mode = false;  // guarded by press_mutex; true: the current press is a hold-mode press

  std::mutex esc_press_mutex;
  PressState esc_press;  // guarded by esc_press_mutex

  std::mutex target_mutex;
  std::optional<WindowHandle> paste_target;  // guarded by target_mutex
};

// Builds the controller with an empty state and starts the controller thread
// with the receiving end and a weak reference. Called once by the engine
// start. Throws std::runtime_error when the thread cannot be started: the
// program cannot run without it.
[[nodiscard]] std::shared_ptr<Controller> start_controller(ControllerServices services,
                                                           std::shared_ptr<home::HomeState> home,
                                                           std::shared_ptr<HotkeyAccess> hotkey,
                                                           std::shared_ptr<std::atomic<bool>> engine_ready);

// The controller thread's body: hands each received message to
// handle_controller_message until the channel closes or the controller is
// gone. An internal fault in a message ends the thread; the channel is then
// closed, so later sends are logged and dropped.
void controller_thread(std::shared_ptr<Channel<ControllerMessage>> channel, std::weak_ptr<Controller> controller);

// Queues `message` for the controller thread and returns. When the thread
// has ended, logs "入力の処理が止まっているので、事象を捨てました: {}" and
// drops the message. Any thread.
void send_controller_message(Controller& controller, const ControllerMessage& message);

// The message entry: gating (engine preparing, update pending, hotkey
// paused), the transition, the effects, and "home-updated" plus a tray
// refresh when the recording or idle state changed. Takes dispatch_mutex for
// the whole call, so it must not be called with that lock held. Any thread.
void handle_controller_message(Controller& controller, const ControllerMessage& message);

// Which of the program's shortcuts an event is about. The caller compares the
// event's shortcut with the hotkey state's accelerator (under its lock) and
// with Escape without modifiers.
enum class ShortcutKind : std::uint8_t { Hotkey, Escape, Other };

// Turns a press or release of a shortcut into a message: auto-repeat presses
// within 2 s of the previous event are swallowed; in hold mode a release
// sends HoldReleased, long enough from 300 ms on; Esc sends Escape on a new
// press. Runs on the hotkey service's thread; never takes dispatch_mutex.
void handle_hotkey_event(Controller& controller, ShortcutKind shortcut, bool released);

// The global-shortcut handler: ignores events that arrive before the
// controller exists (`controller` null), otherwise handle_hotkey_event.
void on_global_shortcut(const std::shared_ptr<Controller>& controller, ShortcutKind shortcut, bool released);

// When nothing records and no job waits, moves the pending correction
// prompts to the missed pairs (under the dispatch lock) and answers true;
// otherwise false. Blocks on the dispatch lock. Called by the update
// installer before it installs.
[[nodiscard]] bool flush_prompts_if_idle(Controller& controller);

// Sets or clears the update-wait flag under the dispatch lock; while set,
// starts are refused with the notice "updating". Blocks on the dispatch lock.
void set_update_pending(Controller& controller, bool pending);

// Forgets the hotkey press in progress, so the next press of a new hotkey is
// never taken for an auto-repeat. Any thread.
void reset_hotkey_press(Controller& controller);

// A recording runs (read under the state lock). Any thread.
[[nodiscard]] bool is_recording(Controller& controller);
// No recording and no job (read under the state lock). Any thread.
[[nodiscard]] bool is_idle(Controller& controller);

// Starts the worker of `action` (the post-recording thread for
// FinishRecording, the paste job for StartPaste) through the thread seam.
// When no thread can be started, queues RecognitionFailed or PasteFailed for
// the id, so its job leaves the queue instead of blocking every later paste,
// and answers false. Called by the effect runner under the dispatch lock.
// Throws std::invalid_argument for other actions.
bool start_worker(Controller& controller, const ControllerAction& action, std::function<void()> body);

}  // namespace parlowen::controller
