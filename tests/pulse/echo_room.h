#pragma once
// A room for the echo-cancelled capture on the test sound server: whatever
// the virtual speaker plays comes back into the virtual microphone about 25 ms
// after it is played (a loopback from the speaker's monitor into the
// microphone's feed); and a trial that plays the start cue into it, as the
// program does when a recording starts.
//
// In a real room the echo follows the sound's leaving the speaker by a few
// ms. The loopback keeps its delay on target by playing a little faster or
// slower (its default; left at a fixed rate, its delay crept away by some
// 5 ms every few recordings), and with the sinks' short blocks
// (pulse_daemon.h) it stays within a millisecond or two from one recording to
// the next on a quiet machine. At 5 ms, though, under the test suite's load
// it settled 5 to 10 ms later after a while, or fell up to 100 ms behind and
// took several recordings to catch up at up to 1 % off speed; an echo that
// moves like that between recordings, or drifts within one, is cancelled far
// less, and no real room does that. With 25 ms of buffer it stays put under
// the suite's load; it fell behind only at a load of 17 on 8 cores
// (bench/README.md).

#include <memory>
#include <vector>

#include "audio/capture.h"
#include "echo_cancel/echo_canceller.h"
#include "pulse/pulse_daemon.h"
#include "sound/cue_player.h"

namespace parlowen::testing {

// The room as a module of the sound server (the desktop session's too):
// pactl load-module followed by these arguments.
inline constexpr const char* kEchoRoomModule[] = {"module-loopback", "source=speaker.monitor", "sink=micfeed",
                                                  "latency_msec=25"};

// Routes the speaker's output back into the microphone; false when the
// server refuses.
bool open_echo_room(const PulseDaemon& daemon);

// One echo-cancelled recording of a trial.
struct EchoRecording {
  std::size_t samples = 0;
  double first_second_db = 0;  // energy of its first second
  // How far the echo lagged behind the reference as the canceller was fed
  // them, in ms, from the onsets of the cue in both (negative: the echo came
  // first, which no canceller can remove).
  double lag_ms = 0;
};

struct EchoTrial {
  std::size_t plain_samples = 0;
  double plain_db = 0;  // energy of the first second of a plain recording
  std::vector<EchoRecording> recordings;
  // How much quieter recording k's first second is than the plain one's.
  [[nodiscard]] double suppression_db(std::size_t k) const { return plain_db - recordings.at(k).first_second_db; }
};

// One plain recording, then `echo_recordings` echo-cancelled ones through one
// new canceller made by `factory` (so the earlier ones adapt it to the room,
// as one process's recordings do), each 1.3 s long with the start cue played
// as it starts.
[[nodiscard]] EchoTrial run_echo_trial(const audio::CaptureServices& services, sound::CuePlayer& player,
                                       const echo_cancel::EchoCancellerFactory& factory, int echo_recordings);

}  // namespace parlowen::testing
