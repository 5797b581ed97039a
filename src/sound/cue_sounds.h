#pragma once
// The three synthesised cue sounds (recording started, stopped, text pasted),
// rendered once per process into in-memory WAV images (mono, 44100 Hz, 16-bit)
// and played from memory.
//
// Threads: play_cue from any thread; the first call builds the table and
// concurrent callers wait for that one build; after it the table is read-only.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "sound/cue_player.h"

namespace parlowen::sound {

enum class CueSound { Start = 0, Stop = 1, Done = 2 };

// "Start", "Stop" or "Done".
[[nodiscard]] std::string_view cue_name(CueSound cue);

struct Tone {
  float frequency;  // Hz
  float amplitude;  // relative weight
  float start_ms;
  float decay_ms;   // time constant of the exponential decay
};

inline constexpr std::uint32_t kCueRate = 44100;

// The cue's samples: N = duration × 44100 / 1000; decaying sines with a 2 ms
// attack, a 10 ms fade-out, normalised so the loudest sample is `peak` of
// full scale, then rounded to 16 bits.
[[nodiscard]] std::vector<std::int16_t> render_cue_samples(std::span<const Tone> tones,
                                                           std::uint32_t duration_ms, float peak);

// render_cue_samples as a WAV image.
[[nodiscard]] std::vector<std::uint8_t> render_cue_wav(std::span<const Tone> tones, std::uint32_t duration_ms,
                                                       float peak);

// The WAV images of Start, Stop and Done, in that order.
using CueTable = std::array<std::vector<std::uint8_t>, 3>;
[[nodiscard]] CueTable build_cue_sounds();

// Plays `cue` through `player`, returning at once. A failure logs
// "効果音を鳴らせませんでした（{}）" with the cue's name and nothing else.
void play_cue(CuePlayer& player, CueSound cue);

}  // namespace parlowen::sound
