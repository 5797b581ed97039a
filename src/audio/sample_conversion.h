#pragma once
// Turning device blocks (any channel count and rate; I16, U16 or F32) into the
// recording format, 16 kHz mono i16, and the stream data callbacks built on it.
//
// The resampler averages the channels of each frame and interpolates linearly
// between neighbouring mono samples, without low-pass filtering. One resampler
// belongs to one stream's data callback, so it needs no lock.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "audio/audio_system.h"
#include "audio/recording_writer.h"
#include "common/channel.h"
#include "common/clock.h"

namespace parlowen::audio {

inline constexpr std::uint32_t kRecordingRate = 16000;

class MonoResampler {
 public:
  // A device channel count of 0 counts as 1. `sample_rate` must not be 0
  // (check_capture_config refuses such a stream before one is made).
  MonoResampler(std::uint16_t channels, std::uint32_t sample_rate);

  // Appends to `out` the 16 kHz samples that `interleaved` completes. A
  // trailing incomplete frame is dropped. The last mono sample of a block is
  // kept until the next block supplies its right neighbour.
  void resample_to_i16(std::span<const float> interleaved, std::vector<std::int16_t>& out);

  // Where the next 16 kHz sample lies, in input frames counted from the next
  // input frame (the first frame of the next block): between −1 and 0, as the
  // last frame of a block is kept back.
  [[nodiscard]] double next_output_offset() const;

 private:
  std::vector<float> queue_;     // mono samples not yet consumed
  std::uint16_t channels_;
  double step_;                  // input rate / 16000
  std::uint64_t consumed_ = 0;   // mono samples removed from the front so far
  double position_ = 0.0;        // read position in mono samples since the start
};

// Clamps to [-1, 1], scales by 32767 and rounds halves away from zero; NaN
// gives 0.
[[nodiscard]] std::int16_t float_to_i16(float x);

// x × 2^-15 and (x − 32768) × 2^-15.
[[nodiscard]] float i16_to_float(std::int16_t x);
[[nodiscard]] float u16_to_float(std::uint16_t x);

// Refuses what a capture stream cannot take: a format other than I16, U16 or
// F32 ("未対応のサンプル形式: {}") or a sample rate of 0
// ("未対応のサンプルレート: 0", which would stall the resampler for ever).
[[nodiscard]] std::expected<void, std::string> check_capture_config(const StreamConfig& config);

// A converted chunk on its way to the echo canceller, with the estimated
// capture time of its first sample.
struct TimedChunk {
  SteadyTime start{};
  std::vector<std::int16_t> samples;
};

// start = now − samples/16000 s; now when that cannot be represented. The
// estimate for a block whose capture time the audio system does not tell.
[[nodiscard]] TimedChunk stamp_audio_chunk(const Clock& clock, std::vector<std::int16_t> samples);

// Data callback that converts, resamples and appends through `writer`.
[[nodiscard]] InputCallback make_append_callback(const StreamConfig& config, RecordingWriter writer);

// Data callback that converts, resamples, stamps and sends one TimedChunk per
// block (also an empty one); a closed channel drops the chunk. A block whose
// capture time the audio system tells is stamped from it (the time of the
// block's first frame, moved to where the chunk's first sample lies), so that
// how late the block reached the program does not shift the chunk in time;
// other blocks are stamped with stamp_audio_chunk.
[[nodiscard]] InputCallback make_send_callback(const StreamConfig& config,
                                               std::shared_ptr<Channel<TimedChunk>> channel,
                                               std::shared_ptr<Clock> clock);

// Output callback that fills every block with zeros.
[[nodiscard]] OutputCallback make_silence_callback();

}  // namespace parlowen::audio
