/*
 * Checks the microphone test in two stages. Plain sample vectors go straight into
 * microphone_test_result, which pins the block length, the square root and the silence threshold.
 * Then run_microphone_test runs against a fake device that feeds its samples on start and a fake
 * clock whose recorded sleeps show the requested wait.
 */
#include "audio/microphone_test.h"

#include <cmath>

#include <gtest/gtest.h>

#include "fakes/fake_audio_system.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_recording_store.h"
#include "support/expected.h"

namespace parlowen::audio {
namespace {

using Samples = std::vector<std::int16_t>;

Samples with_peak(std::size_t length, std::int16_t peak) {
  Samples s(length, 0);
  if (length > 0) s[length / 2] = peak;
  return s;
}

TEST(MicrophoneTestResult, LevelsPerHundredMillisecondsAndSilenceOnRawPeaks) {
  struct Case {
    const char* name;
    Samples samples;
    std::size_t want_levels;
    bool want_silent;
  };
  // Blocks hold 1600 samples, so 48000 / 1600 = 30 levels, and the 100 samples left over from
  // 48100 make a 31st. Silence is judged before the square root: 655 / 32768 is about 0.01999 and
  // silent, although its root is about 0.14.
  const Case cases[] = {
      {"three full seconds", with_peak(48000, 5000), 30, false},
      {"a short last block", with_peak(48100, 5000), 31, false},
      {"nothing recorded", {}, 0, true},
      {"peak 655 is below 0.02", with_peak(48000, 655), 30, true},
      {"peak 656 reaches 0.02", with_peak(48000, 656), 30, false},
      {"negative peak -656 counts by magnitude", with_peak(48000, -656), 30, false},
      {"pure silence", Samples(48000, 0), 30, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MicrophoneTestResult r = microphone_test_result(c.samples);
    EXPECT_EQ(r.levels.size(), c.want_levels);
    EXPECT_EQ(r.silent, c.want_silent);
  }
}

TEST(MicrophoneTestResult, LevelsAreSquareRootsOfClampedPeaks) {
  Samples samples(3200 + 100, 0);
  samples[10] = -32768;    // block 0: raw 1.0
  samples[1600] = 8192;    // block 1: raw 0.25
  samples[3250] = 0;       // block 2 (100 samples): silence
  const MicrophoneTestResult r = microphone_test_result(samples);
  ASSERT_EQ(r.levels.size(), 3u);
  // Exact comparison works because 1.0, 0.25 and their roots have exact binary forms. The
  // magnitude of -32768 does not fit in int16_t, so it must be taken in a wider type.
  EXPECT_EQ(r.levels[0], 1.0f);
  EXPECT_EQ(r.levels[1], 0.5f);
  EXPECT_EQ(r.levels[2], 0.0f);
  EXPECT_EQ(block_peak_levels(samples)[1], 0.25f);
}

class RunMicrophoneTest : public ::testing::Test {
 protected:
  RunMicrophoneTest() {
    auto mic = std::make_shared<testing::FakeAudioDevice>("Mic", StreamConfig{1, 16000, SampleFormat::I16});
    audio_->inputs = {mic};
    audio_->default_input = mic;
  }
  std::shared_ptr<testing::FakeAudioSystem> audio_ = std::make_shared<testing::FakeAudioSystem>();
  std::shared_ptr<testing::FakeClock> clock_ = std::make_shared<testing::FakeClock>();
  // Must stay below audio_ and clock_: members are initialised in declaration order and this one
  // reads both.
  CaptureServices services_{audio_, testing::test_store_factory(), clock_};
};

TEST_F(RunMicrophoneTest, RecordsThreeSecondsAndAnswersTheirLevels) {
  // The device delivers 3 s of a loud tone as soon as it starts.
  audio_->on_input_start = [](testing::FakeStream& stream) {
    // One sample more than 3 s: a 16 kHz MonoResampler holds its newest sample back, and 48001
    // counted samples would make 31 blocks.
    Samples tone(48001);
    for (std::size_t i = 0; i < tone.size(); ++i)
      tone[i] = static_cast<std::int16_t>(16000 * std::sin(static_cast<double>(i) * 0.3));
    stream.feed(std::span<const std::int16_t>(tone));
  };
  auto result = run_microphone_test(services_, std::nullopt);
  ASSERT_OK(result);
  EXPECT_EQ(result->levels.size(), 30u);
  EXPECT_FALSE(result->silent);
  EXPECT_NEAR(result->levels[0], std::sqrt(16000.0 / 32768.0), 0.01);
  EXPECT_EQ(clock_->sleeps(), (std::vector<Millis>{Millis(3000)}));
  EXPECT_EQ(audio_->closed_count(), 1u);
}

TEST_F(RunMicrophoneTest, AStartFailureIsAnsweredAsItIs) {
  // The microphone is still in inputs, so this shows that nullopt depends on the default input and
  // does not fall back to the list.
  audio_->default_input = nullptr;
  EXPECT_ERROR(run_microphone_test(services_, std::nullopt), RecorderError::no_input_device());
  EXPECT_TRUE(clock_->sleeps().empty());
}

}  // namespace
}  // namespace parlowen::audio
