// Cue synthesis and playing.
#include "sound/cue_sounds.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "common/log.h"
#include "sound/wav.h"

namespace parlowen::sound {
namespace {

struct CueSpec {
  std::vector<Tone> tones;
  std::uint32_t duration_ms;
  float peak;
};

const CueSpec& spec_of(CueSound cue) {
  static const CueSpec kStart{{{1175, 1.0f, 0, 60}, {1568, 1.0f, 45, 50}, {523, 0.5f, 45, 60}, {392, 0.12f, 45, 60}},
                              300, 0.146f};
  static const CueSpec kStop{{{1260, 1.0f, 0, 25}, {840, 1.0f, 40, 25}}, 160, 0.146f};
  static const CueSpec kDone{{{262, 1.0f, 0, 80}, {524, 0.06f, 0, 60}, {1780, 0.4f, 0, 6}}, 600, 0.295f};
  switch (cue) {
    case CueSound::Start: return kStart;
    case CueSound::Stop: return kStop;
    case CueSound::Done: return kDone;
  }
  return kStart;
}

const CueTable& cue_table() {
  static const CueTable table = build_cue_sounds();
  return table;
}

}  // namespace

std::string_view cue_name(CueSound cue) {
  switch (cue) {
    case CueSound::Start: return "Start";
    case CueSound::Stop: return "Stop";
    case CueSound::Done: return "Done";
  }
  return "Start";
}

std::vector<std::int16_t> render_cue_samples(std::span<const Tone> tones, std::uint32_t duration_ms, float peak) {
  const std::uint32_t n_samples = duration_ms * kCueRate / 1000;
  std::vector<float> wave(n_samples);
  constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;
  for (std::uint32_t n = 0; n < n_samples; ++n) {
    const float t = static_cast<float>(n) * 1000.0f / static_cast<float>(kCueRate);
    float v = 0.0f;
    for (const Tone& tone : tones) {
      if (tone.start_ms > t) continue;
      const float d = t - tone.start_ms;
      v += std::sin(kTwoPi * tone.frequency * d / 1000.0f) * std::exp(-d / tone.decay_ms) *
           std::min(d * 0.5f, 1.0f) * tone.amplitude;
    }
    const float fade = static_cast<float>(std::min<std::uint32_t>(441, n_samples - 1 - n)) / 441.0f;
    wave[n] = v * fade;
  }
  float loudest = 0.0f;
  for (float s : wave) loudest = std::max(loudest, std::fabs(s));
  const float gain = loudest > 0.0f ? peak / loudest : 0.0f;
  std::vector<std::int16_t> samples(n_samples);
  for (std::uint32_t n = 0; n < n_samples; ++n) {
    const float scaled = std::round(wave[n] * gain * 32767.0f);
    samples[n] = static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
  }
  return samples;
}

std::vector<std::uint8_t> render_cue_wav(std::span<const Tone> tones, std::uint32_t duration_ms, float peak) {
  return write_wav_mono16(render_cue_samples(tones, duration_ms, peak), kCueRate);
}

CueTable build_cue_sounds() {
  CueTable table;
  for (CueSound cue : {CueSound::Start, CueSound::Stop, CueSound::Done}) {
    const CueSpec& spec = spec_of(cue);
    table[static_cast<std::size_t>(cue)] = render_cue_wav(spec.tones, spec.duration_ms, spec.peak);
  }
  return table;
}

void play_cue(CuePlayer& player, CueSound cue) {
  const std::vector<std::uint8_t>& image = cue_table()[static_cast<std::size_t>(cue)];
  if (!player.play(image)) log_fmt("効果音を鳴らせませんでした（{}）", cue_name(cue));
}

}  // namespace parlowen::sound
