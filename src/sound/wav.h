#pragma once
// In-memory RIFF WAVE images of 16-bit PCM: the writer the cue sounds use, and
// the reader a player uses to find the samples again.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace parlowen::sound {

// A complete mono 16-bit PCM WAV file at `sample_rate`.
[[nodiscard]] std::vector<std::uint8_t> write_wav_mono16(std::span<const std::int16_t> samples,
                                                         std::uint32_t sample_rate);

struct WavPcm16 {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::span<const std::uint8_t> data;  // little-endian interleaved i16, inside the image
};

// Finds the format and data chunks of a 16-bit PCM WAV image; the error names
// what is wrong with it.
[[nodiscard]] std::expected<WavPcm16, std::string> read_wav_pcm16(std::span<const std::uint8_t> image);

}  // namespace parlowen::sound
