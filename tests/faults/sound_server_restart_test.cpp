// The sound server restarts in the middle of a capture (a user's
// "pulseaudio -k"): the capture reports its microphone lost instead of
// hanging, keeps the samples recorded before, and the next capture works
// on the new server.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "audio/capture.h"
#include "fakes/fake_capture_listener.h"
#include "fakes/fake_recording_store.h"
#include "platform/linux/pulse/pulse_audio.h"
#include "pulse/pulse_daemon.h"
#include "support/expected.h"

namespace parlowen {
namespace {

using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(SoundServerRestart, ACaptureReportsTheLossAndTheNextOneWorks) {
  auto* daemon = testing::PulseDaemon::instance();
  ASSERT_NE(daemon, nullptr);
  audio::CaptureServices services{platform_linux::make_pulse_audio_system(), testing::test_store_factory(),
                                  system_clock()};
  auto listener = std::make_shared<testing::FakeCaptureListener>();

  auto handle = audio::start_capture_plain(services, std::nullopt, {listener, 21});
  ASSERT_OK(handle);
  // Some sound before the restart (the keep-alive stream feeds zeros).
  ASSERT_TRUE(eventually([&] { return handle->buffer()->sample_count() >= 1600; }));
  ASSERT_TRUE(daemon->restart());
  EXPECT_TRUE(eventually([&] { return !listener->lost().empty(); }));
  EXPECT_EQ(listener->lost(), (std::vector<std::uint64_t>{21}));
  const auto kept = audio::stop_capture(std::move(*handle));
  EXPECT_GE(kept.size(), 1600u);  // what was recorded before stays

  auto next = audio::start_capture_plain(services, std::nullopt, {listener, 22});
  ASSERT_OK(next);
  EXPECT_TRUE(eventually([&] { return next->buffer()->sample_count() >= 1600; }));
  (void)audio::stop_capture(std::move(*next));
  EXPECT_EQ(listener->lost(), (std::vector<std::uint64_t>{21}));
}

}  // namespace
}  // namespace parlowen
