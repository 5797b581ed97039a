// Sample conversion, resampling to 16 kHz mono, and the stream callbacks.
#include "audio/sample_conversion.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

namespace parlowen::audio {
namespace {

// Float-to-unsigned conversion that saturates (negative and NaN give 0).
std::uint64_t saturating_u64(double x) {
  if (!(x > 0.0)) return 0;
  if (x >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(x);
}

// The block as floats; F32 blocks are used in place.
std::span<const float> as_floats(const InputBlock& block, std::vector<float>& scratch) {
  return std::visit(
      [&](const auto& samples) -> std::span<const float> {
        using T = typename std::decay_t<decltype(samples)>::value_type;
        if constexpr (std::is_same_v<T, const float> || std::is_same_v<T, float>) {
          return samples;
        } else {
          scratch.resize(samples.size());
          for (std::size_t i = 0; i < samples.size(); ++i) {
            if constexpr (std::is_same_v<std::remove_const_t<T>, std::int16_t>)
              scratch[i] = i16_to_float(samples[i]);
            else
              scratch[i] = u16_to_float(samples[i]);
          }
          return scratch;
        }
      },
      block);
}

}  // namespace

MonoResampler::MonoResampler(std::uint16_t channels, std::uint32_t sample_rate)
    : channels_(channels == 0 ? 1 : channels),
      step_(static_cast<double>(sample_rate) / static_cast<double>(kRecordingRate)) {}

void MonoResampler::resample_to_i16(std::span<const float> interleaved, std::vector<std::int16_t>& out) {
  const std::size_t frames = interleaved.size() / channels_;
  for (std::size_t f = 0; f < frames; ++f) {
    float sum = -0.0f;
    for (std::size_t c = 0; c < channels_; ++c) sum += interleaved[f * channels_ + c];
    queue_.push_back(sum / static_cast<float>(channels_));
  }
  std::uint64_t k = 0;
  for (;;) {
    const std::uint64_t i = saturating_u64(std::floor(position_));
    k = i >= consumed_ ? i - consumed_ : 0;
    if (k + 1 >= queue_.size()) break;
    const float frac = static_cast<float>(position_ - static_cast<double>(i));
    const float y = (1.0f - frac) * queue_[k] + frac * queue_[k + 1];
    out.push_back(float_to_i16(y));
    position_ += step_;
  }
  const std::size_t drop = static_cast<std::size_t>(std::min<std::uint64_t>(k, queue_.size()));
  queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(drop));
  consumed_ += drop;
}

double MonoResampler::next_output_offset() const {
  return position_ - static_cast<double>(consumed_ + queue_.size());
}

std::int16_t float_to_i16(float x) {
  if (std::isnan(x)) return 0;
  const float scaled = std::round(std::clamp(x, -1.0f, 1.0f) * 32767.0f);
  return static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

float i16_to_float(std::int16_t x) { return static_cast<float>(x) * (1.0f / 32768.0f); }

float u16_to_float(std::uint16_t x) {
  return static_cast<float>(static_cast<std::int32_t>(x) - 32768) * (1.0f / 32768.0f);
}

std::string_view short_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8: return "I8";
    case SampleFormat::I16: return "I16";
    case SampleFormat::I24: return "I24";
    case SampleFormat::I32: return "I32";
    case SampleFormat::I64: return "I64";
    case SampleFormat::U8: return "U8";
    case SampleFormat::U16: return "U16";
    case SampleFormat::U32: return "U32";
    case SampleFormat::U64: return "U64";
    case SampleFormat::F32: return "F32";
    case SampleFormat::F64: return "F64";
  }
  return "?";
}

std::expected<void, std::string> check_capture_config(const StreamConfig& config) {
  switch (config.format) {
    case SampleFormat::I16:
    case SampleFormat::U16:
    case SampleFormat::F32:
      break;
    default:
      return std::unexpected(fmt::format("未対応のサンプル形式: {}", short_name(config.format)));
  }
  if (config.sample_rate == 0) return std::unexpected(std::string("未対応のサンプルレート: 0"));
  return {};
}

TimedChunk stamp_audio_chunk(const Clock& clock, std::vector<std::int16_t> samples) {
  const SteadyTime now = clock.now();
  const std::chrono::duration<double> length(static_cast<double>(samples.size()) / kRecordingRate);
  const auto back = std::chrono::duration_cast<SteadyTime::duration>(length);
  const SteadyTime start = now.time_since_epoch() >= back ? now - back : now;
  return TimedChunk{start, std::move(samples)};
}

InputCallback make_append_callback(const StreamConfig& config, RecordingWriter writer) {
  struct State {
    MonoResampler resampler;
    RecordingWriter writer;
    std::vector<float> scratch;
  };
  auto state = std::make_shared<State>(State{MonoResampler(config.channels, config.sample_rate),
                                             std::move(writer), {}});
  return [state](const InputBlock& block, CaptureTime) {
    std::vector<std::int16_t> out;
    state->resampler.resample_to_i16(as_floats(block, state->scratch), out);
    append_recorded_samples(state->writer, out);
  };
}

InputCallback make_send_callback(const StreamConfig& config,
                                 std::shared_ptr<Channel<TimedChunk>> channel,
                                 std::shared_ptr<Clock> clock) {
  struct State {
    MonoResampler resampler;
    std::shared_ptr<Channel<TimedChunk>> channel;
    std::shared_ptr<Clock> clock;
    std::vector<float> scratch;
    double rate;
  };
  auto state = std::make_shared<State>(State{MonoResampler(config.channels, config.sample_rate),
                                             std::move(channel), std::move(clock), {},
                                             static_cast<double>(config.sample_rate)});
  return [state](const InputBlock& block, CaptureTime captured) {
    const double offset = state->resampler.next_output_offset();
    std::vector<std::int16_t> out;
    state->resampler.resample_to_i16(as_floats(block, state->scratch), out);
    if (!captured) {
      (void)state->channel->send(stamp_audio_chunk(*state->clock, std::move(out)));
      return;
    }
    const auto shift = std::chrono::duration_cast<SteadyTime::duration>(std::chrono::duration<double>(offset / state->rate));
    (void)state->channel->send(TimedChunk{*captured + shift, std::move(out)});
  };
}

OutputCallback make_silence_callback() {
  return [](const OutputBlock& block) {
    std::visit([](const auto& samples) { std::fill(samples.begin(), samples.end(), 0); }, block);
  };
}

}  // namespace parlowen::audio
