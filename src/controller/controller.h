#pragma once
// The shared dictation controller: its record, the controller thread that
// drains the message channel, the message entry that serialises all work,
// and the hotkey handler that turns global-shortcut events into messages.
//
// The controller's fields are private; the effect runner, the pipeline, the
// paste job, the pill and the prompts reach them through the named operations
// below, each of which takes the lock it needs for as long as it runs.
//
// Threads
//   controller thread   drains `channel` and calls handle_controller_message.
//   worker threads      (post-recording, paste job) call
//                       handle_controller_message directly with their reports.
//   hotkey service      calls handle_hotkey_event; never takes the dispatch lock.
//   page commands       flush_prompts_if_idle, set_update_pending, is_idle ...
// Locks, in this order
//   dispatch_mutex_  held for the whole handling of one message, the effect
//                    runner included; not recursive (lock_dispatch()).
//   state_mutex_     guards state_, latest_, prepared_, lost_microphone_,
//                    esc_registered_, capture_ and the pill marks; taken
//                    briefly inside one operation, never held by a caller.
//   the hotkey state's flag lock (HotkeyAccess::paused) after state_mutex_.
//   press_mutex_ may be held while state_mutex_ is taken, never the reverse.
//   esc_press_mutex_ and target_mutex_ are innermost: nothing is taken inside them.
// Invariants
//   Everything that changes the state runs under the dispatch lock, so the
//   state only changes through the message being handled.
//   update_pending_ and home_changed_ are written only under the dispatch lock.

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

// Which of the program's shortcuts an event is about. The caller compares the
// event's shortcut with the hotkey state's accelerator (under its lock) and
// with Escape without modifiers.
enum class ShortcutKind : std::uint8_t { Hotkey, Escape, Other };

// Which state a pill mark belongs to (see controller/pill.h).
enum class PillMark : std::uint8_t { Processing, Notice, Prompt };

class Controller : public std::enable_shared_from_this<Controller> {
 public:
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

  // ---- the dispatch lock ----

  // Takes the dispatch lock: a worker's notice or watch start, a page answer,
  // a timer. Must not be called with it held (it is not recursive).
  [[nodiscard]] std::unique_lock<std::mutex> lock_dispatch() { return std::unique_lock(dispatch_mutex_); }
  // While set, starts and re-pastes are refused. Written under the dispatch lock.
  [[nodiscard]] bool update_pending() const { return update_pending_.load(); }
  // Something the home screen shows changed while this message was handled
  // (a store, a flag); the message entry sends one "home-updated" at its end.
  // Caller holds the dispatch lock.
  void note_home_changed() { home_changed_ = true; }

  // ---- the recording and the jobs (each under the state lock) ----

  // A recording runs.
  [[nodiscard]] bool recording();
  // Nothing records and no job waits.
  [[nodiscard]] bool idle();
  // Whether the recording `id` is still a job (not discarded, dropped or done).
  [[nodiscard]] bool job_exists(RecordingId id);
  // Pressing Esc would cancel something: a recording runs, or a job waits
  // that is neither pasting nor cancelled.
  [[nodiscard]] bool cancellable();
  // No recording runs and a job waits that is neither pasting nor cancelled:
  // the pill shows "processing".
  [[nodiscard]] bool processing();
  // The mode the running recording was started in (true: hold), none when
  // nothing records.
  [[nodiscard]] std::optional<bool> recording_hold_mode();
  // Applies `message` to the state; the actions to perform.
  [[nodiscard]] std::vector<ControllerAction> apply_transition(const ControllerMessage& message);
  // Copy of the state, for tests and diagnostics.
  [[nodiscard]] ControllerState state_snapshot();

  // ---- what a job carries between its threads (each under the state lock) ----

  // Keeps the text prepared for `id` until its paste job takes it.
  void keep_prepared(RecordingId id, PreparedText text);
  // Takes the prepared text of `id` out; none when there is none.
  [[nodiscard]] std::optional<PreparedText> take_prepared(RecordingId id);
  // Notes that the microphone was lost while `id` was recording.
  void note_lost_microphone(RecordingId id);
  // Takes that note for `id` out; whether it was there.
  [[nodiscard]] bool take_lost_microphone(RecordingId id);
  // Remembers the dictation of `text` for the re-paste; one without a target
  // or a history row leaves nothing to re-paste.
  void remember_latest(const PreparedText& text);
  // The dictation a re-paste would paste again.
  [[nodiscard]] std::optional<LatestResult> latest_result();

  // ---- the running capture (each under the state lock) ----

  // Puts a started capture in the slot; answers a capture that was there
  // before and was never handed on, for the caller to close outside the lock.
  [[nodiscard]] std::optional<RunningCapture> keep_capture(RunningCapture capture);
  // Takes the capture out of the slot, leaving it empty.
  [[nodiscard]] std::optional<RunningCapture> take_capture();
  // A capture runs (is in the slot).
  [[nodiscard]] bool capture_runs();

  // ---- Esc, the pill and the paste target ----

  // Sets whether Esc is registered; answers the previous value.
  [[nodiscard]] bool exchange_esc_registered(bool registered);
  // Forgets the Esc press in progress, so the next press is never taken for
  // an auto-repeat.
  void reset_esc_press();
  // The pill's version: every place and hide moves it on.
  [[nodiscard]] std::uint64_t pill_version() const { return pill_version_.load(); }
  // Moves the version on; the new value.
  std::uint64_t next_pill_version() { return pill_version_.fetch_add(1) + 1; }
  // Records that `mark`'s state was put on the pill at `version`.
  void set_pill_mark(PillMark mark, std::uint64_t version);
  // `mark`'s state is still what the pill shows (its mark equals the version).
  [[nodiscard]] bool pill_mark_current(PillMark mark);
  // The version `mark` was set at, if ever.
  [[nodiscard]] std::optional<std::uint64_t> pill_mark(PillMark mark);
  // The window the pill follows and a paste goes to (none: no window).
  void set_paste_target(std::optional<WindowHandle> window);
  [[nodiscard]] std::optional<WindowHandle> paste_target();

 private:
  friend void handle_controller_message(Controller&, const ControllerMessage&, bool);
  friend void handle_message_locked(Controller&, const ControllerMessage&, bool, bool&);
  friend void recover_to_idle_locked(Controller&, const ControllerMessage&, const std::string&) noexcept;
  friend void handle_hotkey_event(Controller&, ShortcutKind, bool);
  friend void set_update_pending(Controller&, bool);
  friend void reset_hotkey_press(Controller&);
  // Tests set up and inspect the fields through tests/support/controller_access.h.
  friend struct ControllerTestAccess;

  std::optional<std::uint64_t>& mark_locked(PillMark mark);
  std::optional<RunningCapture> take_capture_locked();

  std::mutex dispatch_mutex_;
  std::atomic<bool> update_pending_{false};  // written under dispatch_mutex_
  bool home_changed_ = false;                // guarded by dispatch_mutex_

  std::mutex state_mutex_;
  ControllerState state_;                          // guarded by state_mutex_
  std::optional<LatestResult> latest_;             // guarded by state_mutex_
  std::map<RecordingId, PreparedText> prepared_;   // guarded by state_mutex_
  std::set<RecordingId> lost_microphone_;          // guarded by state_mutex_
  bool esc_registered_ = false;                    // guarded by state_mutex_
  std::optional<RunningCapture> capture_;          // guarded by state_mutex_
  // Values of pill_version_ right after "processing", a notice or a prompt was
  // put on the pill (see controller/pill.h).
  std::optional<std::uint64_t> processing_mark_;   // guarded by state_mutex_
  std::optional<std::uint64_t> notice_mark_;       // guarded by state_mutex_
  std::optional<std::uint64_t> prompt_mark_;       // guarded by state_mutex_

  std::atomic<std::uint64_t> pill_version_{0};

  std::mutex press_mutex_;
  PressState hotkey_press_;  // guarded by press_mutex_
  bool press_mode_ = false;  // guarded by press_mutex_; true: the current press is a hold-mode press

  std::mutex esc_press_mutex_;
  PressState esc_press_;  // guarded by esc_press_mutex_

  std::mutex target_mutex_;
  std::optional<WindowHandle> paste_target_;  // guarded by target_mutex_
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
// gone; then closes the channel, so later sends are logged and dropped.
void controller_thread(std::shared_ptr<Channel<ControllerMessage>> channel, std::weak_ptr<Controller> controller);

// Queues `message` for the controller thread and returns. When the thread
// has ended, logs "入力の処理が止まっているので、事象を捨てました: {}" and
// drops the message. Any thread.
void send_controller_message(Controller& controller, const ControllerMessage& message);

// The message entry: gating (engine preparing, update pending, hotkey
// paused), the transition, the effects, then one "home-updated" when the
// recording or idle state changed, an effect noted a change of the home
// screen's data, or the caller says it changed that data (`home_changed`:
// the report of a worker that wrote the history), plus a tray refresh when
// the recording or idle state changed. Takes the dispatch lock for the whole
// call, so it must not be called with that lock held. Any thread.
//
// An internal fault (an exception) while a message is handled never leaves
// the entry. One thrown before the message's effects had all run is logged as
// "{message} の処理中に異常が起きたので、待機状態に戻します: {fault}" and the
// controller goes back to idle under the same lock: a running capture is
// discarded, every job is dropped with its prepared text, one notice
// ("paste-failed" when a text was waiting to be pasted, else
// "recognition-failed") tells the user, and the pill, Esc, the home screen and
// the tray follow. One thrown after them (in the follow-up) is only logged, as
// "{message} の処理の終わりに異常が起きました: {fault}": the state matches what
// was started. Either way the next message is handled as usual.
void handle_controller_message(Controller& controller, const ControllerMessage& message,
                               bool home_changed = false);

// The message entry's body (`acted` turns true once the effects have run) and
// its fault recovery; the dispatch lock is held.
void handle_message_locked(Controller& controller, const ControllerMessage& message, bool home_changed, bool& acted);
void recover_to_idle_locked(Controller& controller, const ControllerMessage& message,
                            const std::string& fault) noexcept;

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

// A recording runs (Controller::recording). Any thread.
[[nodiscard]] inline bool is_recording(Controller& controller) { return controller.recording(); }
// No recording and no job (Controller::idle). Any thread.
[[nodiscard]] inline bool is_idle(Controller& controller) { return controller.idle(); }

// Starts the worker of `action` (the post-recording thread for
// FinishRecording, the paste job for StartPaste) through the thread seam.
// When no thread can be started, queues RecognitionFailed or PasteFailed for
// the id, so its job leaves the queue instead of blocking every later paste,
// and answers false. Called by the effect runner under the dispatch lock.
// Throws std::invalid_argument for other actions.
bool start_worker(Controller& controller, const ControllerAction& action, std::function<void()> body);

}  // namespace parlowen::controller
