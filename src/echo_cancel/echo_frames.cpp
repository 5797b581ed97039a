// Alignment, framing, per-frame processing and the cross-fade.
#include "echo_cancel/echo_frames.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/log.h"

namespace parlowen::echo_cancel {
namespace {

// Rounds to nearest and saturates into i64; NaN gives 0.
std::int64_t saturating_i64(double x) {
  if (std::isnan(x)) return 0;
  const double r = std::round(x);
  if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

}  // namespace

void push_capture_chunk(EchoAligner& aligner, SteadyTime start, std::span<const float> samples) {
  // An empty chunk has no first sample: its time would date sample 0 too late
  // and shift the reference against it.
  if (samples.empty()) return;
  if (!aligner.capture_start) {
    aligner.capture_start = start;
    auto pending = std::move(aligner.pending_render);
    aligner.pending_render.clear();
    for (const auto& [t, s] : pending) align_render_chunk(aligner, t, s);
    aligner.capture.insert(aligner.capture.end(), aligner.lead, 0.0f);
  }
  aligner.capture.insert(aligner.capture.end(), samples.begin(), samples.end());
}

void align_render_chunk(EchoAligner& aligner, SteadyTime start, std::span<const float> samples) {
  if (samples.empty()) return;  // no first sample to line up, as for the capture
  if (!aligner.capture_start) {
    aligner.pending_render.emplace_back(start, std::vector<float>(samples.begin(), samples.end()));
    return;
  }
  if (!aligner.render_aligned) {
    aligner.render_aligned = true;
    const double d = std::chrono::duration<double>(start - *aligner.capture_start).count();
    // Where the chunk begins, counted from the next frame's first sample.
    const std::int64_t offset = saturating_i64(d * 16000.0 - static_cast<double>(aligner.framed));
    if (offset < 0)
      aligner.render_skip += offset == std::numeric_limits<std::int64_t>::min()
                                 ? static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1
                                 : static_cast<std::uint64_t>(-offset);
    else
      aligner.render.insert(aligner.render.end(), static_cast<std::size_t>(offset), 0.0f);
  }
  const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(aligner.render_skip, samples.size()));
  aligner.render_skip -= k;
  aligner.render.insert(aligner.render.end(), samples.begin() + static_cast<std::ptrdiff_t>(k), samples.end());
}

std::optional<EchoFrame> take_echo_frame(EchoAligner& aligner, bool flush) {
  const std::size_t cap = aligner.capture.size();
  const std::size_t ren = aligner.render.size();
  if (cap == 0) return std::nullopt;
  if (cap < kFrameSamples && !flush) return std::nullopt;
  if (cap >= kFrameSamples && !flush && cap <= kBacklogLimit && ren < kFrameSamples) return std::nullopt;
  EchoFrame frame;
  frame.count = std::min(cap, kFrameSamples);
  std::copy_n(aligner.capture.begin(), frame.count, frame.capture.begin());
  aligner.capture.erase(aligner.capture.begin(), aligner.capture.begin() + static_cast<std::ptrdiff_t>(frame.count));
  const std::size_t r = std::min(ren, kFrameSamples);
  std::copy_n(aligner.render.begin(), r, frame.render.begin());
  aligner.render.erase(aligner.render.begin(), aligner.render.begin() + static_cast<std::ptrdiff_t>(r));
  // Render still to come for this frame's places belongs to the past now.
  if (aligner.render_aligned && r < frame.count) aligner.render_skip += frame.count - r;
  aligner.framed += frame.count;
  return frame;
}

std::vector<float> process_echo_frame(EchoCanceller& canceller, const EchoFrame& frame) {
  std::array<float, kFrameSamples> out = frame.capture;
  auto done = canceller.process_render(frame.render);
  if (done) done = canceller.process_capture(out);
  if (!done) {
    log_fmt("エコー除去に失敗しました（この 10ms はそのまま使う）: {}", done.error());
    return {frame.capture.begin(), frame.capture.begin() + static_cast<std::ptrdiff_t>(frame.count)};
  }
  return {out.begin(), out.begin() + static_cast<std::ptrdiff_t>(frame.count)};
}

std::vector<float> fade_to_raw_capture(std::span<const float> processed, std::span<const float> unprocessed,
                                       std::uint64_t emitted_before) {
  std::vector<float> out(processed.size());
  for (std::size_t i = 0; i < processed.size(); ++i) {
    const std::uint64_t g = emitted_before + i;
    const float past = g > kProcessedSpan ? static_cast<float>(g - kProcessedSpan) : 0.0f;
    const float h = std::min(past / static_cast<float>(kRampSamples), 1.0f);
    out[i] = (1.0f - h) * processed[i] + h * unprocessed[i];
  }
  return out;
}

}  // namespace parlowen::echo_cancel
