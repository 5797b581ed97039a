// The echo-cancelled capture against a real sound server: the speaker's
// output is routed back into the virtual microphone (the "room"), the start
// cue is played, and the first second of the recording is compared with and
// without the canceller, once the canceller has heard the room in an earlier
// recording.
#include <chrono>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include "audio/capture.h"
#include "echo_cancel/echo_capture.h"
#include "fakes/fake_capture_listener.h"
#include "fakes/fake_recording_store.h"
#include "platform/linux/pulse/pulse_audio.h"
#include "pulse/pulse_daemon.h"
#include "sound/cue_sounds.h"
#include "support/expected.h"

namespace parlowen {
namespace {

using namespace std::chrono_literals;
using Samples = std::vector<std::int16_t>;

TEST(EchoCancelledCapture, TheStartCueIsAtLeast20DecibelsQuieterInTheFirstSecondOnceAdapted) {
  auto* daemon = testing::PulseDaemon::instance();
  ASSERT_NE(daemon, nullptr);
  ASSERT_TRUE(daemon->pactl({"load-module", "module-loopback", "source=speaker.monitor", "sink=micfeed",
                             "latency_msec=20"}));
  std::this_thread::sleep_for(500ms);
  audio::CaptureServices services{platform_linux::make_pulse_audio_system(), testing::test_store_factory(),
                                  system_clock()};
  auto canceller = std::make_shared<echo_cancel::SharedEchoCanceller>(platform_linux::create_webrtc_echo_canceller);
  auto player = platform_linux::make_pulse_cue_player();
  auto listener = std::make_shared<testing::FakeCaptureListener>();

  auto record_with_cue = [&](bool cancel) {
    auto handle = cancel ? echo_cancel::start_capture_with_echo_cancel(services, canceller, std::nullopt, {listener, 1})
                         : audio::start_capture_plain(services, std::nullopt, {listener, 1});
    EXPECT_TRUE(handle.has_value());
    if (!handle) return Samples{};
    sound::play_cue(*player, sound::CueSound::Start);
    std::this_thread::sleep_for(1300ms);
    return audio::stop_capture(std::move(*handle));
  };

  const Samples plain = record_with_cue(false);
  // The shared canceller keeps what it learnt from one recording to the next;
  // the first recording of the process adapts it to the room.
  (void)record_with_cue(true);
  const Samples cancelled = record_with_cue(true);
  ASSERT_GE(plain.size(), 16000u);
  ASSERT_GE(cancelled.size(), 16000u);
  const double plain_db = testing::energy_db(plain, 0, 16000);
  const double cancelled_db = testing::energy_db(cancelled, 0, 16000);
  std::printf("first second: plain %.1f dB, with the canceller %.1f dB\n", plain_db, cancelled_db);
  EXPECT_GT(plain_db, -40.0) << "the cue must reach the microphone";
  EXPECT_GE(plain_db - cancelled_db, 20.0);
}

}  // namespace
}  // namespace parlowen
