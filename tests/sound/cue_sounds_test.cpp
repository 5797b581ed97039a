#include "sound/cue_sounds.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include <gtest/gtest.h>

#include "fakes/fake_cue_player.h"
#include "sound/wav.h"
#include "support/test_dir.h"

namespace parlowen::sound {
namespace {

std::vector<std::int16_t> samples_of(const std::vector<std::uint8_t>& image) {
  auto wav = read_wav_pcm16(image);
  EXPECT_TRUE(wav.has_value());
  std::vector<std::int16_t> out(wav->data.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<std::int16_t>(wav->data[2 * i] | wav->data[2 * i + 1] << 8);
  return out;
}

int loudest(const std::vector<std::int16_t>& s) {
  int m = 0;
  for (std::int16_t x : s) m = std::max(m, std::abs(static_cast<int>(x)));
  return m;
}

TEST(CueSounds, HaveTheirLengthsPeaksAndSilentEnds) {
  const CueTable table = build_cue_sounds();
  struct Case {
    CueSound cue;
    std::size_t samples;
    int peak;
  };
  const Case cases[] = {
      {CueSound::Start, 13230, 4784},  // 0.146 × 32767
      {CueSound::Stop, 7056, 4784},
      {CueSound::Done, 26460, 9666},   // 0.295 × 32767
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(cue_name(c.cue));
    const auto& image = table[static_cast<std::size_t>(c.cue)];
    auto wav = read_wav_pcm16(image);
    ASSERT_TRUE(wav.has_value()) << wav.error();
    EXPECT_EQ(wav->sample_rate, 44100u);
    EXPECT_EQ(wav->channels, 1u);
    EXPECT_EQ(image.size(), 44 + 2 * c.samples) << "a plain 44-byte header";
    const auto samples = samples_of(image);
    ASSERT_EQ(samples.size(), c.samples);
    EXPECT_EQ(loudest(samples), c.peak);
    EXPECT_EQ(samples.front(), 0) << "the attack starts at 0";
    EXPECT_EQ(samples.back(), 0) << "the fade ends at 0";
  }
}

TEST(CueSounds, StartHoldsOnlyItsFirstToneBefore45Milliseconds) {
  const auto samples = samples_of(build_cue_sounds()[0]);
  // Before 45 ms the cue is g × sin(2π·1175·t) · e^(−t/60) · attack, for one gain g.
  auto first_tone = [](std::size_t n) {
    const double t = static_cast<double>(n) * 1000.0 / 44100.0;
    return std::sin(2 * std::numbers::pi * 1175.0 * t / 1000.0) * std::exp(-t / 60.0) * std::min(t * 0.5, 1.0);
  };
  const std::size_t before = 45 * 44100 / 1000;  // 1984 samples
  std::size_t ref = 100;
  for (std::size_t n = 100; n < before; ++n)
    if (std::fabs(first_tone(n)) > std::fabs(first_tone(ref))) ref = n;
  const double gain = samples[ref] / first_tone(ref);
  for (std::size_t n = 0; n < before; ++n) ASSERT_NEAR(samples[n], gain * first_tone(n), 2.0) << n;
  // After 45 ms the other tones join in.
  double off = 0;
  for (std::size_t n = before + 10; n < before + 200; ++n) off = std::max(off, std::fabs(samples[n] - gain * first_tone(n)));
  EXPECT_GT(off, 100.0);
}

TEST(Wav, WritesAndReadsBackMono16) {
  const std::int16_t samples[] = {0, 1, -1, 32767, -32768};
  const auto image = write_wav_mono16(samples, 16000);
  // The canonical 44-byte header, then the samples little-endian.
  const std::vector<std::uint8_t> expected = {
      'R', 'I', 'F', 'F', 46, 0, 0, 0, 'W', 'A', 'V', 'E',  // RIFF size 36 + 10
      'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0,          // PCM, mono
      0x80, 0x3e, 0, 0, 0x00, 0x7d, 0, 0, 2, 0, 16, 0,      // 16000 Hz, 32000 B/s, 2 B/frame, 16 bit
      'd', 'a', 't', 'a', 10, 0, 0, 0,                      // 10 data bytes
      0, 0, 1, 0, 0xff, 0xff, 0xff, 0x7f, 0x00, 0x80};
  EXPECT_EQ(image, expected);
  auto wav = read_wav_pcm16(image);
  ASSERT_TRUE(wav.has_value());
  EXPECT_EQ(wav->sample_rate, 16000u);
  EXPECT_EQ(wav->data.size(), 10u);
  EXPECT_EQ(wav->data[6], 0xff);
  EXPECT_EQ(wav->data[7], 0x7f);
  auto cut = image;
  cut.resize(30);
  EXPECT_FALSE(read_wav_pcm16(cut).has_value());
}

TEST(PlayCue, PlaysTheOneImageOfEachCueAndLogsAFailure) {
  testing::FakeCuePlayer player;
  play_cue(player, CueSound::Start);
  play_cue(player, CueSound::Done);
  play_cue(player, CueSound::Start);
  const auto played = player.played();
  ASSERT_EQ(played.size(), 3u);
  EXPECT_EQ(played[0], played[2]) << "built once, played from memory";
  EXPECT_NE(played[0], played[1]);

  player.fail_with("no output");
  testing::LogCapture log;
  play_cue(player, CueSound::Stop);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"効果音を鳴らせませんでした（Stop）"}));
}

}  // namespace
}  // namespace parlowen::sound
