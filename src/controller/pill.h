#pragma once
// The controller's side of the pill overlay: placing and hiding it on the
// monitor of the paste target, keeping "processing" in step with the jobs,
// and notices with their 3 s timer.
//
// Threads: place_pill and hide_pill run on any thread and never hold the
// state lock while they talk to the window; sync_pill and show_notice run
// with the dispatch lock held, as does the notice timer's callback.
// Marks: `processing_mark`, `notice_mark` and `prompt_mark` hold the value of
// `pill_version` right after their state was put on the pill; a mark is
// current while it still equals `pill_version`, which every place and hide
// moves on. Read and written under the state lock.

#include <cstdint>

#include "common/event_sink.h"
#include "pill/pill_state.h"

namespace parlowen::controller {

struct Controller;

// Moves and sizes the pill for the current paste target, sends `state` as
// "pill-state" and shows the pill without taking the focus. Every failure is
// logged and the step goes on or stops as the failure requires; without a
// pill window nothing is sent. Any thread; must not hold the state lock.
void place_pill(Controller& controller, const pill::PillState& state);

// Moves `pill_version` on and hides the pill. Any thread; must not hold the
// state lock.
void hide_pill(Controller& controller);

// Shows "processing" while a finished recording waits to be pasted (unless a
// notice or "processing" is already up) and hides it when none waits. The
// caller holds the dispatch lock.
void sync_pill(Controller& controller);

// Shows `state` (a notice, or a registered prompt's answer) for 3 s, putting
// a shown prompt back in the queue. While a capture runs nothing is shown
// and the answer is false. When the 3 s end and nothing else has changed the
// pill, hides it, syncs it and offers the next prompt. The caller holds the
// dispatch lock.
bool show_notice(Controller& controller, const pill::PillState& state);

// Sends "pill-level" {recordingId, level} to the pill; a failure is ignored.
void emit_pill_level(EventSink& events, std::uint64_t recording_id, float level);

}  // namespace parlowen::controller
