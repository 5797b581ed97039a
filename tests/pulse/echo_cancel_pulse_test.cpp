// The echo-cancelled capture against a real sound server: the speaker's
// output comes back into the virtual microphone some 25 ms after it is played
// (the room, pulse/echo_room.h), the start cue is played as each recording
// starts, and the first second of the recording is compared with and without
// the canceller, once the canceller has heard the room in an earlier
// recording.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "audio/capture.h"
#include "fakes/fake_recording_store.h"
#include "platform/linux/pulse/pulse_audio.h"
#include "pulse/echo_room.h"
#include "pulse/pulse_daemon.h"

namespace parlowen {
namespace {

// Five recordings are measured and their median must reach 20 dB. A single
// recording falls short now and then, 5 in 210 quiet, beside 8 busy threads
// and beside a 16-way compile, at 17.7 to 19.8 dB (bench/README.md): the
// library's canceller has only the first second, and its result moves by
// 10 dB and more with details of the frames it is given. The median of three
// never fell below 29.9 dB in those 70 runs; five make two short ones in a
// run harmless.
//
// Whether the reference reaches the canceller in time is checked apart: the
// canceller removes next to nothing of an echo that comes less than 10 ms
// after its reference as fed (a misaligned reference), which the suppression
// figure alone would show only as a worse spread.
TEST(EchoCancelledCapture, TheStartCueIsAtLeast20DecibelsQuieterInTheFirstSecondOnceAdapted) {
  auto* daemon = testing::PulseDaemon::instance();
  ASSERT_NE(daemon, nullptr);
  ASSERT_TRUE(testing::open_echo_room(*daemon));
  audio::CaptureServices services{platform_linux::make_pulse_audio_system(), testing::test_store_factory(),
                                  system_clock()};
  auto player = platform_linux::make_pulse_cue_player();
  // The shared canceller keeps what it learnt from one recording to the next;
  // the first echo-cancelled recording adapts it to the room.
  constexpr int kMeasured = 5;
  const testing::EchoTrial trial =
      testing::run_echo_trial(services, *player, platform_linux::create_webrtc_echo_canceller, 1 + kMeasured);
  ASSERT_GE(trial.plain_samples, 16000u);
  ASSERT_EQ(trial.recordings.size(), 1u + kMeasured);
  EXPECT_GT(trial.plain_db, -40.0) << "the cue must reach the microphone";

  std::string report = fmt::format("plain first second {:.1f} dB; with the canceller:", trial.plain_db);
  std::vector<double> measured;
  for (std::size_t k = 0; k < trial.recordings.size(); ++k) {
    const testing::EchoRecording& r = trial.recordings[k];
    report += fmt::format("{} {:.1f} dB quieter (echo {:.1f} ms after the reference){}", k == 0 ? "" : ";",
                          trial.suppression_db(k), r.lag_ms, k == 0 ? ", adapting" : "");
    ASSERT_GE(r.samples, 16000u);
    EXPECT_GE(r.lag_ms, 10.0) << "the reference reaches the canceller too late";
    EXPECT_LE(r.lag_ms, 100.0) << "the reference reaches the canceller too early";
    if (k > 0) measured.push_back(trial.suppression_db(k));
  }
  std::sort(measured.begin(), measured.end());
  EXPECT_GE(measured[kMeasured / 2], 20.0) << report;
  std::printf("%s\n", report.c_str());
}

}  // namespace
}  // namespace parlowen
