/*
 * Checks the path from device blocks to 16 kHz mono chunks with a start time. Samples become
 * floats, MonoResampler averages the channels and interpolates, and float_to_i16 rounds and clamps
 * the result. The resampler keeps state between blocks: it holds a sample until the next one
 * arrives, so many expected outputs here lag one sample behind the input. The send callback puts
 * that conversion in front of a channel and derives each chunk's start from the capture time or,
 * without one, from the clock.
 */
#include "audio/sample_conversion.h"

#include <random>

#include <gtest/gtest.h>

#include "fakes/fake_clock.h"

namespace parlowen::audio {
namespace {

using Samples = std::vector<std::int16_t>;

Samples resample(MonoResampler& r, const std::vector<float>& block) {
  Samples out;
  r.resample_to_i16(block, out);
  return out;
}

// Turns any of the three block types into floats first, so all formats meet the same resampler.
// Float input is passed on unchanged, which leaves values beyond ±1 to be clamped on the way out.
Samples resample_block(MonoResampler& r, const InputBlock& block) {
  std::vector<float> floats;
  std::visit(
      [&](const auto& s) {
        for (auto x : s) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, std::int16_t>) floats.push_back(i16_to_float(x));
          else if constexpr (std::is_same_v<T, std::uint16_t>) floats.push_back(u16_to_float(x));
          else floats.push_back(x);
        }
      },
      block);
  return resample(r, floats);
}

TEST(MonoResampler, SixteenKilohertzMonoPassesThroughOneSampleLate) {
  MonoResampler r(1, 16000);
  const std::int16_t first[] = {32767, -32768, 1000, 5};
  // Input is divided by 32768 but output is multiplied by 32767, so full scale shrinks by one:
  // 32767 becomes 32766 and -32768 becomes -32767, while 1000 gives 999.97 and rounds back. The 5
  // waits for the next block.
  EXPECT_EQ(resample_block(r, std::span<const std::int16_t>(first)), (Samples{32766, -32767, 1000}));
  const std::int16_t second[] = {7};
  EXPECT_EQ(resample_block(r, std::span<const std::int16_t>(second)), (Samples{5}));
}

TEST(MonoResampler, FortyEightKilohertzTakesEveryThirdSample) {
  MonoResampler r(1, 48000);
  std::vector<float> block(480);
  for (std::size_t j = 0; j < block.size(); ++j) block[j] = static_cast<float>(j) / 1000.0f;
  const Samples out = resample(r, block);
  // The step is 48000 / 16000 = 3, so the positions are 0, 3, up to 477. The last one can be
  // produced at once because its right neighbour, 478, is already in the block.
  ASSERT_EQ(out.size(), 160u);
  for (std::size_t i = 0; i < out.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(out[i], float_to_i16(block[3 * i]));
  }
}

TEST(MonoResampler, FortyFourPointOneKilohertzInterpolatesNeighbours) {
  MonoResampler r(1, 44100);
  std::vector<float> ramp(10);
  for (std::size_t j = 0; j < ramp.size(); ++j) ramp[j] = 0.1f * static_cast<float>(j + 1);
  const Samples out = resample(r, ramp);
  // Positions 0, 2.75625, 5.5125, 8.26875 on the ramp 0.1 × (p + 1).
  ASSERT_EQ(out.size(), 4u);
  // Worked values: 0.1 × 32767 = 3276.7, 0.375625 × 32767 = 12308.1 and 0.926875 × 32767 =
  // 30370.9. The one at index 2 is about 21339.51, so close to a half that float error could
  // change its rounding.
  EXPECT_EQ(out[0], 3277);
  EXPECT_EQ(out[1], 12308);
  EXPECT_EQ(out[3], 30371);
}

TEST(MonoResampler, StereoIsAveragedAndATrailingHalfFrameIsDropped) {
  MonoResampler r(2, 16000);
  const std::int16_t odd[] = {100, 300, -50, 50, 7};  // the 7 must not pair with the next block
  // The frames average to 200 and 0; 200 comes out and 0 is held. Had the 7 been kept, it would
  // pair with the first 1000 of the next block and shift left and right from then on.
  EXPECT_EQ(resample_block(r, std::span<const std::int16_t>(odd)), (Samples{200}));
  const std::int16_t next[] = {1000, 1000};
  EXPECT_EQ(resample_block(r, std::span<const std::int16_t>(next)), (Samples{0}));
  const std::int16_t last[] = {2000, 2000};
  EXPECT_EQ(resample_block(r, std::span<const std::int16_t>(last)), (Samples{1000}));
}

TEST(MonoResampler, FormatsConvertAndClampAsGiven) {
  struct Case {
    const char* name;
    InputBlock block;
    Samples want;
  };
  // The closing 0 in both arrays only pushes the three samples before it out of the resampler. The
  // arrays must outlive the cases, since the spans in them own nothing.
  static const std::uint16_t u16[] = {32768, 0, 65535, 0};
  static const float f32[] = {2.0f, -3.0f, 0.5f, 0.0f};
  const Case cases[] = {
      {"u16 midpoint is zero, 0 is -32767", std::span<const std::uint16_t>(u16), {0, -32767, 32766}},
      {"f32 beyond ±1 clamps, halves round away", std::span<const float>(f32), {32767, -32767, 16384}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new resampler for each case, otherwise the sample held from the previous case would come
    // out first.
    MonoResampler r(1, 16000);
    EXPECT_EQ(resample_block(r, c.block), c.want);
  }
}

TEST(MonoResampler, ZeroChannelsCountAsOne) {
  MonoResampler r(0, 16000);
  // Two samples count as two mono frames: the first gives 0.5 × 32767 = 16383.5, rounded to 16384,
  // and the second is held.
  EXPECT_EQ(resample(r, {0.5f, 0.5f}), (Samples{16384}));
}

TEST(MonoResampler, BlockSizesDoNotChangeTheOutput) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  std::vector<float> signal(2 * 9000);  // stereo frames
  for (float& x : signal) x = value(rng);
  MonoResampler whole(2, 44100);
  const Samples want = resample(whole, signal);

  MonoResampler pieces(2, 44100);
  Samples got;
  std::uniform_int_distribution<std::size_t> frames(0, 700);
  for (std::size_t at = 0; at < signal.size();) {
    // Twice a frame count is always even, so no block splits a stereo frame; a split one would
    // lose its half and change the output. A count of 0 is allowed and tests that an empty block
    // leaves the state alone.
    const std::size_t n = std::min(signal.size() - at, 2 * frames(rng));
    pieces.resample_to_i16(std::span<const float>(signal).subspan(at, n), got);
    at += n;
  }
  EXPECT_EQ(got, want);
}

TEST(FloatToI16, RoundsHalvesAwayAndClamps) {
  // The range is symmetric, with -1.0 giving -32767 and not -32768. NaN needs its own handling
  // because converting it to an integer is undefined in C++.
  const std::pair<float, std::int16_t> cases[] = {
      {0.5f, 16384}, {-0.5f, -16384}, {1.5f, 32767}, {-1.0f, -32767}, {0.0f, 0}, {std::nanf(""), 0},
  };
  for (auto [x, want] : cases) {
    SCOPED_TRACE(x);
    EXPECT_EQ(float_to_i16(x), want);
  }
}

TEST(CheckCaptureConfig, AcceptsI16U16F32AndRefusesOtherFormatsAndRateZero) {
  const std::pair<SampleFormat, const char*> refused[] = {
      {SampleFormat::I8, "I8"},   {SampleFormat::I24, "I24"}, {SampleFormat::I32, "I32"},
      {SampleFormat::I64, "I64"}, {SampleFormat::U8, "U8"},   {SampleFormat::U32, "U32"},
      {SampleFormat::U64, "U64"}, {SampleFormat::F64, "F64"},
  };
  for (auto [format, name] : refused) {
    auto r = check_capture_config({2, 48000, format});
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error(), std::string("未対応のサンプル形式: ") + name);
  }
  for (SampleFormat ok : {SampleFormat::I16, SampleFormat::U16, SampleFormat::F32})
    EXPECT_TRUE(check_capture_config({2, 48000, ok}).has_value());
  auto zero = check_capture_config({1, 0, SampleFormat::F32});
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error(), "未対応のサンプルレート: 0");
}

TEST(StampAudioChunk, StartsTheChunkItsLengthBeforeNow) {
  testing::FakeClock clock;
  const TimedChunk chunk = stamp_audio_chunk(clock, Samples(160));
  // 160 samples / 16000 per second = 10 ms. The equality is exact because the fake clock does not
  // move between the two readings.
  EXPECT_EQ(clock.now() - chunk.start, std::chrono::milliseconds(10));
  EXPECT_EQ(chunk.samples.size(), 160u);
}

TEST(SendCallback, SendsAChunkForEveryBlockEvenAnEmptyOne) {
  testing::FakeClock clock;
  auto channel = std::make_shared<Channel<TimedChunk>>();
  // The clock lives on the stack, so the shared_ptr gets a deleter that does nothing; the callback
  // must not be used after the clock is gone.
  auto callback = make_send_callback({1, 16000, SampleFormat::I16}, channel,
                                     std::shared_ptr<Clock>(&clock, [](Clock*) {}));
  const std::int16_t one[] = {100};
  callback(std::span<const std::int16_t>(one), std::nullopt);  // the resampler holds it back
  const std::int16_t two[] = {200, 300};
  callback(std::span<const std::int16_t>(two), std::nullopt);
  auto first = channel->try_receive();
  auto second = channel->try_receive();
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->samples.empty());
  EXPECT_EQ(second->samples, (Samples{100, 200}));
  // Two samples at 16 kHz last 125 µs. The length that counts is that of the chunk sent, not of
  // the block received, which also held two samples but left 300 behind.
  EXPECT_EQ(second->start, clock.now() - std::chrono::microseconds(125)) << "untimed: stamped on arrival";
  channel->close();
  callback(std::span<const std::int16_t>(two), std::nullopt);  // a closed channel drops quietly
}

// Blocks that reach the program late (here: a whole second after they were
// captured, the clock standing still) are stamped from their capture time,
// at the place of each chunk's first sample: chunks follow each other without
// gap or overlap, at any device rate, whatever the block sizes.
TEST(SendCallback, StampsTimedBlocksFromTheirCaptureTimeNotTheirArrival) {
  struct Case {
    std::uint32_t rate;
    std::uint16_t channels;
    std::vector<std::size_t> block_frames;
  };
  const Case cases[] = {
      {16000, 1, {160, 160, 7, 300}},
      {48000, 2, {480, 481, 1, 959}},
      {44100, 1, {441, 100, 1000, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    testing::FakeClock clock;
    clock.advance(Millis(3'600'000));
    auto channel = std::make_shared<Channel<TimedChunk>>();
    auto callback = make_send_callback({c.channels, c.rate, SampleFormat::F32}, channel,
                                       std::shared_ptr<Clock>(&clock, [](Clock*) {}));
    const SteadyTime captured0 = clock.now() - std::chrono::seconds(1);
    std::size_t frames_before = 0;
    for (std::size_t frames : c.block_frames) {
      const std::vector<float> block(frames * c.channels, 0.25f);
      // Capture times follow from the frames already delivered, as if the device ran without a
      // break: at 48000 Hz the second block starts 480 / 48000 s = 10 ms after the first.
      const auto since_start = std::chrono::duration<double>(static_cast<double>(frames_before) / c.rate);
      callback(std::span<const float>(block),
               captured0 + std::chrono::duration_cast<SteadyTime::duration>(since_start));
      frames_before += frames;
    }
    std::size_t samples_before = 0;
    while (auto chunk = channel->try_receive()) {
      const std::chrono::duration<double, std::milli> at = chunk->start - captured0;
      // Sixteen output samples make a millisecond. In the 16000 Hz case the first block of 160
      // frames yields 159 samples, so the second chunk must start at 159 / 16 = 9.9375 ms,
      // although its block was captured at 10 ms. The tolerance of 1 µs absorbs the rounding of
      // the time conversions.
      EXPECT_NEAR(at.count(), static_cast<double>(samples_before) / 16.0, 0.001);
      samples_before += chunk->samples.size();
    }
    // Without this, a callback that sent nothing would pass, since the loop above would check
    // nothing.
    EXPECT_GT(samples_before, 0u);
  }
}

}  // namespace
}  // namespace parlowen::audio
