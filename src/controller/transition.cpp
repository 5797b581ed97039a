/*
 * Moves the dictation state by one message and collects the side effects for the caller to
 * perform. A finished recording becomes a Recognizing job under the same id, turns Ready when its
 * text is prepared, then Pasting, and leaves the list when the paste ends. Where an action is due,
 * it is appended in the same step as the state change. After the message's own case, one common
 * step may start the first job's paste.
 */
#include "controller/transition.h"

#include <algorithm>

namespace parlowen::controller {
namespace {

void start_recording(ControllerState& s, bool hold, std::vector<ControllerAction>& out) {
  s.last_id += 1;
  s.recording = s.last_id;
  s.hold_started = hold;
  out.push_back({ActionKind::StartRecording, s.last_id});
}

void finish_recording(ControllerState& s, std::vector<ControllerAction>& out) {
  // The caller must have checked that a recording is current, because dereferencing an empty
  // optional is undefined.
  const RecordingId id = *s.recording;
  s.recording.reset();
  s.hold_started = false;
  s.jobs.push_back({id, JobStage::Recognizing, false});
  out.push_back({ActionKind::FinishRecording, id});
}

void discard_recording(ControllerState& s, std::vector<ControllerAction>& out) {
  const RecordingId id = *s.recording;
  s.recording.reset();
  s.hold_started = false;
  out.push_back({ActionKind::DiscardRecording, id});
}

bool is_current(const ControllerState& s, RecordingId id) { return s.recording && *s.recording == id; }

// The stage must match as well as the id, so a message about a stage the job has already left
// removes nothing.
void remove_jobs(ControllerState& s, RecordingId id, JobStage stage) {
  std::erase_if(s.jobs, [&](const DictationJob& j) { return j.id == id && j.stage == stage; });
}

// A current recording takes the key press alone and the jobs stay untouched. Otherwise, with jobs
// 1 Pasting, 2 Ready and 3 Recognizing, job 2 is dropped now, 3 is marked and 1 goes on.
void escape(ControllerState& s, std::vector<ControllerAction>& out) {
  if (s.recording) {
    discard_recording(s, out);
    return;
  }
  std::vector<DictationJob> kept;
  for (DictationJob& job : s.jobs) {
    switch (job.stage) {
      case JobStage::Ready:
        out.push_back({ActionKind::DropEscapedJob, job.id});
        continue;
      case JobStage::Recognizing:
        // The job stays listed until its recognition reports back; ready_to_paste then drops it
        // instead of making it Ready.
        job.escaped = true;
        break;
      case JobStage::Pasting:
        break;
    }
    kept.push_back(job);
  }
  s.jobs = std::move(kept);
}

void ready_to_paste(ControllerState& s, RecordingId id, std::vector<ControllerAction>& out) {
  auto job = std::find_if(s.jobs.begin(), s.jobs.end(), [&](const DictationJob& j) {
    return j.id == id && j.stage == JobStage::Recognizing;
  });
  if (job == s.jobs.end()) return;
  if (job->escaped) {
    s.jobs.erase(job);
    out.push_back({ActionKind::DropEscapedJob, id});
  } else {
    job->stage = JobStage::Ready;
  }
}

}  // namespace

std::vector<ControllerAction> transition(ControllerState& s, const ControllerMessage& m) {
  std::vector<ControllerAction> out;
  switch (m.kind) {
    case MessageKind::Toggle:
      s.key_held = false;
      if (s.recording) {
        finish_recording(s, out);
      } else {
        start_recording(s, false, out);
      }
      break;
    case MessageKind::HoldPressed:
      s.key_held = true;
      // A press during a recording leaves hold_started alone, so the release does not end a
      // recording that Toggle began.
      if (!s.recording) start_recording(s, true, out);
      break;
    case MessageKind::HoldReleased:
      s.key_held = false;
      if (s.recording && s.hold_started) {
        if (m.long_enough) {
          finish_recording(s, out);
        } else {
          discard_recording(s, out);
        }
      }
      break;
    case MessageKind::StopRequested:
    case MessageKind::LimitReached:
    case MessageKind::SilenceDetected:
    case MessageKind::MicrophoneLost:
      // A late message from an ended recording carries an older id and must not finish the one now
      // running.
      if (is_current(s, m.id)) finish_recording(s, out);
      break;
    case MessageKind::Escape:
      escape(s, out);
      break;
    case MessageKind::RecorderFailed:
      if (is_current(s, m.id)) {
        s.recording.reset();
        s.hold_started = false;
      }
      break;
    case MessageKind::ReadyToPaste:
      ready_to_paste(s, m.id, out);
      break;
    case MessageKind::NoSpeechDetected:
    case MessageKind::RecognitionFailed:
      remove_jobs(s, m.id, JobStage::Recognizing);
      break;
    case MessageKind::PasteFinished:
    case MessageKind::TargetChanged:
    case MessageKind::PasteFailed:
      remove_jobs(s, m.id, JobStage::Pasting);
      break;
  }

  // Head-of-queue rule, after every message: only the first job may paste.
  if (!s.key_held && !s.jobs.empty() && s.jobs.front().stage == JobStage::Ready) {
    // A Ready job held back by the key starts on HoldReleased, and one held back by its
    // predecessor starts on the message that removes that job.
    s.jobs.front().stage = JobStage::Pasting;
    out.push_back({ActionKind::StartPaste, s.jobs.front().id});
  }
  return out;
}

}  // namespace parlowen::controller
