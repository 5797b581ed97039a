// The pure dictation state machine: the rules as cases, then a long random
// run that checks the queue's invariants after every step.

#include "controller/transition.h"

#include <algorithm>
#include <random>
#include <set>

#include <gtest/gtest.h>

namespace parlowen::controller {
namespace {

using enum MessageKind;
using enum JobStage;
using A = ActionKind;

// The tests feed messages to transition(), which updates a ControllerState in place and returns
// the actions for its caller to carry out. A table replays short message sequences from hand-built
// states and compares the actions after each step and the state at the end. The random test has no
// expected results; it checks properties of the state and actions after each message, and the
// paste order at the end of each run. The small builders here keep both readable, and a last test
// fixes the text form used in failure traces.
ControllerMessage msg(MessageKind kind, RecordingId id = 0) { return ControllerMessage::with_id(kind, id); }
ControllerMessage released(bool long_enough) { return ControllerMessage::hold_released(long_enough); }
ControllerAction act(ActionKind kind, RecordingId id) { return {kind, id}; }

// last_id is set along with recording because the running recording is the newest id; the random
// test asserts the same rule. `hold` tells a recording begun by holding the key, which a key
// release ends, from a toggled one, which it does not.
ControllerState recording(RecordingId id, bool hold = false, std::vector<DictationJob> jobs = {}) {
  ControllerState s;
  s.recording = id;
  s.last_id = id;
  s.hold_started = hold;
  s.jobs = std::move(jobs);
  return s;
}
// last_id is passed separately since it can be ahead of the queue: after recording 2 is discarded,
// job 1 may be the only one left while the next start must still get 3.
ControllerState idle_with(std::vector<DictationJob> jobs, RecordingId last_id) {
  ControllerState s;
  s.jobs = std::move(jobs);
  s.last_id = last_id;
  return s;
}

struct Step {
  ControllerMessage message;
  std::vector<ControllerAction> want;
};
struct Case {
  const char* name;
  ControllerState start;
  std::vector<Step> steps;
  ControllerState end;
};

std::vector<Case> cases() {
  // Job 1 is ready but cannot paste while the key is down. The two cases starting here differ in
  // whether the release finishes recording 2 or discards it; both then start paste 1.
  ControllerState key_down = idle_with({{1, Ready, false}}, 1);
  key_down.recording = 2;
  key_down.last_id = 2;
  key_down.hold_started = true;
  key_down.key_held = true;

  ControllerState toggle_with_key = recording(1);
  toggle_with_key.key_held = true;

  // Recording 3 runs while job 2 is queued, so the ids 1, 2 and 4 in the stale case are all wrong
  // for a stop message, even though 2 is a live job.
  ControllerState stale_base = recording(3, false, {{2, Recognizing, false}});

  return {
      {"toggle starts, second toggle finishes into a job",
       {},
       {{msg(Toggle), {act(A::StartRecording, 1)}}, {msg(Toggle), {act(A::FinishRecording, 1)}}},
       idle_with({{1, Recognizing, false}}, 1)},
      {"hold press during a toggle recording only marks the key",
       recording(1),
       {{msg(HoldPressed), {}}, {released(true), {}}},
       recording(1)},
      {"short hold discards, no job", recording(1, true), {{released(false), {act(A::DiscardRecording, 1)}}},
       idle_with({}, 1)},
      {"long hold finishes", recording(1, true), {{released(true), {act(A::FinishRecording, 1)}}},
       idle_with({{1, Recognizing, false}}, 1)},
      {"key down holds the paste back; release finishes and pastes",
       key_down,
       {{msg(PasteFinished, 9), {}}, {released(true), {act(A::FinishRecording, 2), act(A::StartPaste, 1)}}},
       idle_with({{1, Pasting, false}, {2, Recognizing, false}}, 2)},
      {"short release while a job waits: discard, then paste",
       key_down,
       {{released(false), {act(A::DiscardRecording, 2), act(A::StartPaste, 1)}}},
       idle_with({{1, Pasting, false}}, 2)},
      {"ready during a toggle recording pastes at once",
       recording(2, false, {{1, Recognizing, false}}),
       {{msg(ReadyToPaste, 1), {act(A::StartPaste, 1)}}},
       recording(2, false, {{1, Pasting, false}})},
      {"ready out of order waits for the head",
       idle_with({{1, Recognizing, false}, {2, Recognizing, false}}, 2),
       {{msg(ReadyToPaste, 2), {}},
        {msg(ReadyToPaste, 1), {act(A::StartPaste, 1)}},
        {msg(TargetChanged, 1), {act(A::StartPaste, 2)}},
        {msg(PasteFailed, 2), {}}},
       idle_with({}, 2)},
      {"Esc after recording drops ready jobs, flags recognizing ones",
       idle_with({{1, Pasting, false}, {2, Ready, false}, {3, Recognizing, false}, {4, Ready, false}}, 4),
       {{msg(Escape), {act(A::DropEscapedJob, 2), act(A::DropEscapedJob, 4)}},
        {msg(ReadyToPaste, 3), {act(A::DropEscapedJob, 3)}}},
       idle_with({{1, Pasting, false}}, 4)},
      {"Esc during a recording discards only it and still pastes the head",
       recording(3, false, {{1, Ready, false}, {2, Ready, false}}),
       {{msg(Escape), {act(A::DiscardRecording, 3), act(A::StartPaste, 1)}}},
       idle_with({{1, Pasting, false}, {2, Ready, false}}, 3)},
      {"stale ids change nothing",
       stale_base,
       {{msg(StopRequested, 2), {}},
        {msg(LimitReached, 4), {}},
        {msg(SilenceDetected, 1), {}},
        {msg(MicrophoneLost, 2), {}},
        {msg(RecorderFailed, 2), {}}},
       stale_base},
      {"stop messages never touch the held key",
       toggle_with_key,
       {{msg(SilenceDetected, 1), {act(A::FinishRecording, 1)}}},
       [] {
         // The key stays marked as held after the recording has ended; only the key's own release
         // would clear it.
         ControllerState s = idle_with({{1, Recognizing, false}}, 1);
         s.key_held = true;
         return s;
       }()},
      {"removals only match their stage",
       idle_with({{5, Recognizing, false}, {6, Pasting, false}}, 6),
       {{msg(PasteFinished, 5), {}}, {msg(NoSpeechDetected, 6), {}}, {msg(RecognitionFailed, 5), {}}},
       idle_with({{6, Pasting, false}}, 6)},
      {"recorder failure leaves no job; next start gets the next id",
       recording(1),
       {{msg(RecorderFailed, 1), {}}, {msg(Toggle), {act(A::StartRecording, 2)}}},
       recording(2)},
  };
}

TEST(Transition, FollowsTheRules) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    ControllerState s = c.start;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(::testing::Message() << "step " << i << ": " << to_text(c.steps[i].message));
      // transition changes `s` itself, so each step starts from the state the previous one left.
      EXPECT_EQ(transition(s, c.steps[i].message), c.steps[i].want);
    }
    EXPECT_EQ(s, c.end);
  }
}

// Random messages, biased towards the ids that matter; after each step the
// queue must still be sound.
TEST(Transition, KeepsItsInvariantsOverRandomRuns) {
  // The fixed seed makes a failure repeatable with the run and step numbers in its trace.
  std::mt19937 rng(20240611);
  for (int run = 0; run < 50; ++run) {
    ControllerState s;
    RecordingId last_started = 0;
    std::vector<RecordingId> finished;  // in finish order
    std::vector<RecordingId> pasted;    // in StartPaste order
    for (int step = 0; step < 400; ++step) {
      // The draw covers the values 0 to 14. A message kind added beyond 14 would not be tested
      // until this range grows.
      const auto kind = static_cast<MessageKind>(std::uniform_int_distribution<int>(0, 14)(rng));
      // The range reaches one past last_id, so it includes ids not handed out yet. With last_id 5
      // it is 0 to 6. The next lines often swap in a queued job's id or the current recording's,
      // as mostly stale ids would seldom move the state.
      RecordingId id = std::uniform_int_distribution<RecordingId>(0, s.last_id + 1)(rng);
      if (!s.jobs.empty() && rng() % 2 == 0)
        id = s.jobs[std::uniform_int_distribution<std::size_t>(0, s.jobs.size() - 1)(rng)].id;
      if (s.recording && rng() % 4 == 0) id = *s.recording;
      ControllerMessage m = kind == HoldReleased ? released(rng() % 2 == 0) : msg(kind, id);

      const ControllerState before = s;
      const std::vector<ControllerAction> actions = transition(s, m);
      SCOPED_TRACE(::testing::Message() << "run " << run << " step " << step << ": " << to_text(m));

      // Shape: at most one StartPaste, and only last; the rest one kind.
      for (std::size_t i = 0; i < actions.size(); ++i) {
        if (actions[i].kind == A::StartPaste) {
          ASSERT_EQ(i, actions.size() - 1);
        } else if (i > 0) {
          // Starting, finishing or discarding a recording may therefore come only first; after it,
          // escaped jobs may be dropped, and at most one paste closes the list.
          ASSERT_EQ(actions[i].kind, A::DropEscapedJob);
        }
      }
      for (const ControllerAction& a : actions) {
        switch (a.kind) {
          case A::StartRecording:
            ASSERT_FALSE(before.recording);
            ASSERT_GT(a.id, last_started) << "ids increase";
            last_started = a.id;
            break;
          case A::FinishRecording: finished.push_back(a.id); break;
          case A::StartPaste: pasted.push_back(a.id); break;
          case A::DiscardRecording:
          case A::DropEscapedJob:
            break;
        }
      }
      if (s.recording) {
        ASSERT_EQ(*s.recording, s.last_id);
        // A recording becomes a job when it finishes, so its id must not be in the queue while it
        // still runs.
        for (const DictationJob& j : s.jobs) ASSERT_NE(j.id, *s.recording);
      }
      std::set<RecordingId> ids;
      for (std::size_t i = 0; i < s.jobs.size(); ++i) {
        ASSERT_TRUE(ids.insert(s.jobs[i].id).second) << "one job per id";
        if (i > 0) {
          ASSERT_LT(s.jobs[i - 1].id, s.jobs[i].id) << "jobs stay in finish order";
        }
        if (s.jobs[i].stage == Pasting) {
          ASSERT_EQ(i, 0u) << "only the head pastes";
        }
      }
      // The state after the step counts: a release that clears key_held may start a paste in the
      // same step.
      if (s.key_held) {
        ASSERT_TRUE(std::none_of(actions.begin(), actions.end(),
                                 [](const ControllerAction& a) { return a.kind == A::StartPaste; }));
      }
    }
    // Paste order is the finish order (a subsequence of it).
    auto next = finished.begin();
    for (RecordingId p : pasted) {
      // The search goes on behind the last match, so jobs that were dropped are skipped. With 1,
      // 2, 3 finished, pasting 1, 3 passes, while 3, 1 fails, and so does pasting the same id
      // twice.
      next = std::find(next, finished.end(), p);
      ASSERT_NE(next, finished.end()) << "pasted " << p << " out of finish order";
      ++next;
    }
  }
}

TEST(ControllerMessage, TextForm) {
  // The largest 64-bit id must print as an unsigned number; through a signed type it would come
  // out as -1.
  const std::pair<ControllerMessage, const char*> cases[] = {
      {msg(Toggle), "Toggle"},
      {msg(Escape), "Escape"},
      {released(true), "HoldReleased { long_enough: true }"},
      {released(false), "HoldReleased { long_enough: false }"},
      {msg(ReadyToPaste, 3), "ReadyToPaste(3)"},
      {msg(StopRequested, 18446744073709551615u), "StopRequested(18446744073709551615)"},
  };
  for (const auto& [m, want] : cases) EXPECT_EQ(to_text(m), want);
}

}  // namespace
}  // namespace parlowen::controller
