#pragma once
// Lining the microphone (capture) and loopback (render) signals up in time,
// cutting them into 10 ms frames, and mixing the canceller's output back to
// the raw microphone after the first second.
//
// The first capture chunk defines sample 0 of both signals: render that began
// earlier is dropped, render that began later is delayed by zeros. This
// happens once per capture; later drift is not corrected. The capture can be
// fed some silence ahead of its first sample (the lead), which puts the
// render that much ahead of it. Frames that went on without their render
// (the render side stalled, or had not begun) keep their place: the render
// that comes later for them is dropped, so the render after it still meets
// the capture of its time. A frame waits for
// 160 samples of each signal, unless more than 3200 capture samples are
// waiting (the loopback stalled), or on the final flush.
//
// Threads: one aligner belongs to one canceller loop; no locking.

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "echo_cancel/echo_canceller.h"

namespace parlowen::echo_cancel {

inline constexpr std::size_t kBacklogLimit = 3200;   // 200 ms
inline constexpr std::uint64_t kProcessedSpan = 16000;  // 1 s
inline constexpr std::uint64_t kRampSamples = 320;    // 20 ms

// The lead of the canceller loop. The loopback's chunks carry the time their
// sound leaves the output device, and a room's echo follows that by only a
// few ms; but this canceller removes next to nothing of an echo that reaches
// it less than about 10 ms after its reference (bench/README.md). The silence
// put ahead of the microphone signal gives the echo 12 ms more, and unlike
// dropping the start of the reference it keeps the reference of a sound that
// starts just after the microphone did (the start cue); the canceller's
// output for that silence is not kept.
inline constexpr std::size_t kReferenceLead = 192;  // 12 ms

struct EchoAligner {
  std::deque<float> capture;
  std::deque<float> render;
  std::uint64_t render_skip = 0;
  std::vector<std::pair<SteadyTime, std::vector<float>>> pending_render;
  std::optional<SteadyTime> capture_start;
  bool render_aligned = false;
  std::size_t lead = 0;  // silent capture samples put before the first chunk's
  std::uint64_t framed = 0;  // capture samples (lead included) taken into frames so far
};

struct EchoFrame {
  std::array<float, kFrameSamples> capture{};
  std::array<float, kFrameSamples> render{};
  std::size_t count = 0;  // real capture samples, 1..160
};

// Fixes the capture start at the first chunk with samples (then aligns the
// render chunks that waited for it, and queues the lead's silence) and queues
// the samples. Empty chunks of either signal change nothing.
void push_capture_chunk(EchoAligner& aligner, SteadyTime start, std::span<const float> samples);

// Queues a render chunk: before the capture start is known it waits; the first
// one with samples after it sets the offset (drop or zero-pad by the time
// difference).
void align_render_chunk(EchoAligner& aligner, SteadyTime start, std::span<const float> samples);

// The next frame, or none when it must wait (see the file comment).
[[nodiscard]] std::optional<EchoFrame> take_echo_frame(EchoAligner& aligner, bool flush);

// The frame's `count` capture samples, cleaned; when the canceller fails,
// logs "エコー除去に失敗しました（この 10ms はそのまま使う）: {}" and gives them
// unprocessed.
[[nodiscard]] std::vector<float> process_echo_frame(EchoCanceller& canceller, const EchoFrame& frame);

// Mixes processed into raw for a frame beginning at `emitted_before`: sample
// g gets h = min(max(g − 16000, 0) / 320, 1) of the raw signal.
[[nodiscard]] std::vector<float> fade_to_raw_capture(std::span<const float> processed,
                                                     std::span<const float> unprocessed,
                                                     std::uint64_t emitted_before);

}  // namespace parlowen::echo_cancel
