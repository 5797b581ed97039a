#pragma once
// The dictation state and the pure function that moves it: given the state
// and one message, `transition` updates the state and returns the ordered
// side effects to perform. It does no I/O, reads no clock, takes no lock and
// cannot fail; the caller holds the controller's state lock around it.
//
// Invariants kept by transition:
//   - ids are handed out increasing from 1, each once;
//   - at most one recording is current, and no job carries its id;
//   - jobs stay in the order their recordings finished;
//   - at most one job is Pasting, and it is the first job;
//   - nothing is pasted while the hold-mode key is down.

#include <cstdint>
#include <optional>
#include <vector>

#include "controller/message.h"

namespace parlowen::controller {

enum class JobStage : std::uint8_t {
  Recognizing,  // the post-recording pipeline runs
  Ready,        // text prepared, waiting for its turn
  Pasting,      // its paste job runs
};

struct DictationJob {
  RecordingId id = 0;
  JobStage stage = JobStage::Recognizing;
  bool escaped = false;  // Esc was pressed while it was still recognised
  friend bool operator==(const DictationJob&, const DictationJob&) = default;
};

struct ControllerState {
  std::optional<RecordingId> recording;  // the recording being captured now
  std::vector<DictationJob> jobs;        // finished recordings, oldest first
  RecordingId last_id = 0;               // last id handed out
  bool hold_started = false;             // the current recording began with HoldPressed
  bool key_held = false;                 // the hold-mode key is down

  // No recording and no job.
  [[nodiscard]] bool idle() const { return !recording && jobs.empty(); }
  friend bool operator==(const ControllerState&, const ControllerState&) = default;
};

enum class ActionKind : std::uint8_t {
  StartRecording,
  FinishRecording,
  DiscardRecording,
  StartPaste,
  DropEscapedJob,
};

struct ControllerAction {
  ActionKind kind = ActionKind::StartRecording;
  RecordingId id = 0;
  friend bool operator==(const ControllerAction&, const ControllerAction&) = default;
};

// Applies `message` to `state` and returns the actions in the order they must
// be performed: empty, [StartRecording], [FinishRecording], [DiscardRecording]
// or one DropEscapedJob per dropped job, each optionally followed by one
// StartPaste for the head of the queue.
// Example: on a fresh state, Toggle gives [StartRecording(1)].
[[nodiscard]] std::vector<ControllerAction> transition(ControllerState& state, const ControllerMessage& message);

}  // namespace parlowen::controller
