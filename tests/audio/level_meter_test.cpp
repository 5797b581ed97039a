/*
 * Tests the two loops that accompany a recording: one turns the newest samples into a level from 0
 * to 1, the other reports a microphone that stops delivering. Both run directly on the test's
 * thread with a fake clock, so seconds of recording pass without real waiting. The tests change
 * the buffer and set the stop flag from inside the level callback or the sample count, the points
 * where the loops call back into test code.
 */
#include "audio/level_meter.h"

#include <functional>

#include <gtest/gtest.h>

#include "fakes/fake_capture_listener.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_recording_store.h"

namespace parlowen::audio {
namespace {

using namespace std::chrono_literals;

TEST(LevelFromPeak, MapsPeaksAsTheMeterShowsThem) {
  struct Case {
    std::uint32_t peak;
    float want;
    float tolerance;
  };
  // Peaks up to 163 show as exactly 0 and peaks from 4260 as exactly 1. The peak is unsigned and
  // wider than a sample because the magnitude of -32768 is 32768, which does not fit in 16 bits.
  const Case cases[] = {
      {0, 0.0f, 0.0f},         {163, 0.0f, 0.0f},      {164, 0.00082f, 0.00002f}, {1000, 0.3288f, 0.0005f},
      {4260, 1.0f, 0.0f},      {32768, 1.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.peak);
    EXPECT_NEAR(level_from_peak(c.peak), c.want, c.tolerance);
  }
  EXPECT_LT(level_from_peak(4259), 1.0f);
  EXPECT_GT(level_from_peak(164), 0.0f);
}

TEST(LevelMeter, ReadsOnlyTheNewest160MillisecondsEvery160Milliseconds) {
  testing::FakeClock clock;
  auto buffer = std::make_shared<testing::TestRecordingStore>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::int16_t> samples(5000, 0);
  // 160 ms at 16 kHz is 2560 samples, so the window starts at index 2440 and this loud sample sits
  // at 2439. Reading one sample too many would raise the second level above 0.
  samples[5000 - 2561] = 30000;  // just outside the window
  std::vector<float> levels;
  std::vector<std::uint64_t> ids;
  level_meter_thread(
      [&](std::uint64_t id, float level) {
        ids.push_back(id);
        levels.push_back(level);
        if (levels.size() == 1) {
          (void)buffer->append_within_limit(samples);
        } else if (levels.size() == 2) {
          const std::int16_t loud[] = {-32768};
          (void)buffer->append_within_limit(loud);
        } else {
          stop->store(true);
        }
      },
      buffer, stop, 9, clock);
  EXPECT_EQ(levels, (std::vector<float>{0.0f, 0.0f, 1.0f}));  // empty, quiet window, loud sample
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{9, 9, 9}));
  // Three levels take four sleeps: the flag set in the third callback is noticed only after the
  // following sleep.
  EXPECT_EQ(clock.sleeps(), (std::vector<Millis>(4, Millis(160))));
}

// A buffer whose length follows the fake clock, for the watchdog.
class ScriptedStore : public testing::TestRecordingStore {
 public:
  // The start time is taken at construction, so the length function receives the time elapsed
  // since then. The clock is held by reference and must outlive the store.
  ScriptedStore(testing::FakeClock& clock, std::function<std::size_t(Millis)> length)
      : clock_(clock), start_(clock.now()), length_(std::move(length)) {}
  std::size_t sample_count() const override {
    return length_(std::chrono::duration_cast<Millis>(clock_.now() - start_));
  }

 private:
  testing::FakeClock& clock_;
  SteadyTime start_;
  std::function<std::size_t(Millis)> length_;
};

struct WatchOutcome {
  std::vector<std::uint64_t> lost;
  Millis ended_at;
};

// Runs the watchdog to its end; the stop flag is set at `stop_at`.
WatchOutcome watch(std::function<std::size_t(Millis)> length, Millis stop_at = 60s) {
  testing::FakeClock clock;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto listener = std::make_shared<testing::FakeCaptureListener>();
  const SteadyTime t0 = clock.now();
  auto store = std::make_shared<ScriptedStore>(clock, [&, length](Millis t) {
    // The flag is raised while the watchdog reads the length, so it sees the flag only at its next
    // wake-up. The 60 s default ends a run in which no loss is reported.
    if (t >= stop_at) stop->store(true);
    return length(t);
  });
  microphone_watchdog_thread(stop, store, {listener, 5}, clock);
  return {listener->lost(), std::chrono::duration_cast<Millis>(clock.now() - t0)};
}

TEST(MicrophoneWatchdog, ReportsAMicrophoneThatStopsDelivering) {
  struct Case {
    const char* name;
    std::function<std::size_t(Millis)> length;
    Millis want_at;
  };
  // Before any audio the watchdog allows 5 s. Once the length has grown, the allowance is 2 s from
  // the last growth: growth ends at 1000 ms, so the report comes at 3000 ms.
  const Case cases[] = {
      {"nothing ever arrives: after 5 s, not 2", [](Millis) { return std::size_t{0}; }, 5000ms},
      {"1 s of audio then nothing: 2 s after the last growth",
       [](Millis t) { return static_cast<std::size_t>(std::min(t, Millis(1000)).count() * 16); }, 3000ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WatchOutcome out = watch(c.length);
    EXPECT_EQ(out.lost, (std::vector<std::uint64_t>{5}));
    EXPECT_EQ(out.ended_at, c.want_at);
  }
}

TEST(MicrophoneWatchdog, StaysQuietWhenTheBufferIsFullShrinksOrIsStopped) {
  struct Case {
    const char* name;
    std::function<std::size_t(Millis)> length;
  };
  // A length that stays at the limit or falls back to 0 is not a lost microphone, although neither
  // grows any more.
  const Case cases[] = {
      {"full buffer", [](Millis) { return kMaxRecordingSamples; }},
      {"emptied by the stop", [](Millis t) { return t < 1500ms ? static_cast<std::size_t>(t.count() * 16) : 0; }},
      {"growing steadily", [](Millis t) { return static_cast<std::size_t>(t.count() * 16); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WatchOutcome out = watch(c.length, 30s);
    EXPECT_TRUE(out.lost.empty());
    EXPECT_EQ(out.ended_at, 30100ms) << "ends at the first wake-up after the flag was set";
  }
}

TEST(MicrophoneWatchdog, AGoneListenerIsNotTold) {
  testing::FakeClock clock;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto store = std::make_shared<testing::TestRecordingStore>();
  // The temporary owner dies at the end of this statement, so the listener is gone before the
  // watchdog starts.
  std::weak_ptr<CaptureListener> gone = std::make_shared<testing::FakeCaptureListener>();
  microphone_watchdog_thread(stop, store, {gone, 1}, clock);  // returns after 5 s, telling no one
  // 50 wake-ups of 100 ms make the 5 s: the watchdog still ends at its deadline when nobody can be
  // told.
  EXPECT_EQ(clock.sleeps().size(), 50u);
}

}  // namespace
}  // namespace parlowen::audio
