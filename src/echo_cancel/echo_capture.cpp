// The echo-cancelled capture thread, its streams and the canceller loop.
#include "echo_cancel/echo_capture.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "audio/input_devices.h"
#include "common/log.h"
#include "common/trace.h"
#include "echo_cancel/echo_frames.h"

namespace parlowen::echo_cancel {
namespace {

using audio::RecorderError;

// Records the microphone with the speakers' sound cancelled out of the opening part of the
// recording. Three streams are opened: the microphone, silence played on the default output, and a
// loopback input on that same output device. The two input streams send timed chunks through
// separate channels to run_echo_canceller, which aligns them into frames by their start times,
// passes them through the shared canceller and appends 16-bit samples to the writer until the
// stop. The streams have to stay alive as long as that loop runs.
void report_loopback_stream_error(const audio::StreamError& error) {
  log_fmt("録音ストリームのエラー: {}", error.text);
}

void report_silence_stream_error(const audio::StreamError& error) {
  log_fmt("無音の再生のエラー: {}", error.text);
}

// An input stream on `device` sending timed chunks to `channel`, asked to
// start; start() completes it.
std::expected<std::unique_ptr<audio::AudioStream>, std::string> request_sending_stream(
    const audio::CaptureServices& services, const audio::AudioDevice& device,
    std::shared_ptr<ChunkChannel> channel, audio::StreamErrorCallback on_error) {
  auto config = audio::input_config_of(device);
  if (!config) return std::unexpected(config.error());
  if (auto ok = audio::check_capture_config(*config); !ok) return std::unexpected(ok.error());
  auto stream = services.audio->build_input_stream(
      device, *config, audio::make_send_callback(*config, std::move(channel), services.clock),
      std::move(on_error));
  if (!stream) return std::unexpected(stream.error());
  (*stream)->request_start();
  return stream;
}

// The silence stream on `device`, asked to start; start() completes it.
std::expected<std::unique_ptr<audio::AudioStream>, std::string> request_silence_stream(
    audio::AudioSystem& audio, const audio::AudioDevice& device) {
  auto config = device.default_output_config();
  if (!config) return std::unexpected(config.error());
  if (config->format != audio::SampleFormat::I16 && config->format != audio::SampleFormat::F32)
    return std::unexpected(fmt::format("未対応のサンプル形式: {}", audio::short_name(config->format)));
  auto stream = audio.build_output_stream(device, *config, audio::make_silence_callback(),
                                          report_silence_stream_error);
  if (!stream) return std::unexpected(stream.error());
  (*stream)->request_start();
  return stream;
}

// Replaces whatever `out` held, so one buffer can serve the chunks of both streams in turn.
void append_floats(const audio::TimedChunk& chunk, std::vector<float>& out) {
  out.resize(chunk.samples.size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = audio::i16_to_float(chunk.samples[i]);
}

}  // namespace

// Requests and awaits a single stream. open_echo_capture_streams uses the request half directly,
// because awaiting here would keep its starts from overlapping.
std::expected<std::unique_ptr<audio::AudioStream>, std::string> open_silence_stream(
    audio::AudioSystem& audio, const audio::AudioDevice& device) {
  auto stream = request_silence_stream(audio, device);
  if (!stream) return stream;
  if (auto started = (*stream)->start(); !started) return std::unexpected(started.error());
  return stream;
}

std::expected<EchoCaptureStreams, RecorderError> open_echo_capture_streams(
    const audio::CaptureServices& services, const std::optional<std::string>& microphone_name,
    std::shared_ptr<ChunkChannel> capture, std::shared_ptr<ChunkChannel> render,
    const audio::CaptureTarget& target) {
  // The three streams are asked to start one after another without waiting,
  // then awaited in the same order: their starts overlap, and the first
  // failure in that order is the one reported.
  auto microphone = audio::choose_input_device(*services.audio, microphone_name);
  if (!microphone) return std::unexpected(microphone.error());
  EchoCaptureStreams streams;
  auto mic_stream = request_sending_stream(
      services, **microphone, std::move(capture),
      [target](const audio::StreamError& e) { audio::report_microphone_stream_error(target, e); });
  if (!mic_stream) return std::unexpected(RecorderError::open_failed(mic_stream.error()));
  streams.microphone = std::move(*mic_stream);

  // An output failure is held here until the microphone has been awaited, so a microphone that
  // does not start is reported first.
  std::optional<RecorderError> later_failure;  // of the silence or loopback request
  auto output = services.audio->default_output_device();
  if (!output) {
    later_failure = RecorderError::open_failed("出力デバイスがありません");
  } else if (auto silence = request_silence_stream(*services.audio, *output); !silence) {
    later_failure = RecorderError::open_failed(silence.error());
  } else {
    streams.silence = std::move(*silence);
    auto loopback = request_sending_stream(services, *output, std::move(render), report_loopback_stream_error);
    if (loopback)
      streams.loopback = std::move(*loopback);
    else
      later_failure = RecorderError::open_failed(loopback.error());
  }

  // A null stream means that its request failed and set `later_failure`. With no output device,
  // for example, the microphone is started first, then the null silence stream returns the stored
  // error.
  for (audio::AudioStream* stream : {streams.microphone.get(), streams.silence.get(), streams.loopback.get()}) {
    if (stream == nullptr) return std::unexpected(*later_failure);
    if (auto started = stream->start(); !started) return std::unexpected(RecorderError::open_failed(started.error()));
  }
  return streams;
}

void run_echo_canceller(ChunkChannel& capture, ChunkChannel& render, audio::RecordingWriter& writer,
                        audio::StopChannel& stop, SharedEchoCanceller& canceller, std::function<void()> on_flowing,
                        std::chrono::milliseconds flow_wait) {
  // Taken before the first frame, so that a capture waiting for another one's
  // canceller still reports when its streams flow.
  std::optional<SharedEchoCanceller::Lease> lease;
  const auto began = std::chrono::steady_clock::now();
  bool microphone_flowing = false;
  bool loopback_flowing = false;
  EchoAligner aligner;
  // Must be the same constant as `lead_left`: the loop cuts off as many samples as the aligner is
  // told to lead by.
  aligner.lead = kReferenceLead;
  std::size_t lead_left = kReferenceLead;  // samples of the lead still to come out of frames, not recorded
  std::uint64_t emitted = 0;
  std::vector<float> floats;
  int microphone_chunks = 0;  // the first few chunks of each stream go into the timeline
  int loopback_chunks = 0;
  // Each pass waits at most 10 ms, and no longer than until a chunk or the
  // stop arrives.
  const auto bell = std::make_shared<Doorbell>();
  // The bell only shortens the wait. Each pass polls the stop and both channels whoever rang, so a
  // pass that times out still picks up what has arrived.
  capture.attach(bell);
  render.attach(bell);
  stop.attach(bell);
  for (;;) {
    (void)bell->wait_for(std::chrono::milliseconds(10));
    // Read before the channels are drained, so chunks queued ahead of the stop still reach the
    // aligner. Read after them, a chunk arriving between the drain and the stop would be lost.
    const bool stopping = stop.try_receive().has_value() || stop.closed();
    while (auto chunk = capture.try_receive()) {
      if (microphone_chunks++ < 3) trace_step("microphone-chunk", chunk->samples.size());
      microphone_flowing = microphone_flowing || !chunk->samples.empty();
      append_floats(*chunk, floats);
      push_capture_chunk(aligner, chunk->start, floats);
    }
    while (auto chunk = render.try_receive()) {
      if (loopback_chunks++ < 3) trace_step("loopback-chunk", chunk->samples.size());
      loopback_flowing = loopback_flowing || !chunk->samples.empty();
      append_floats(*chunk, floats);
      align_render_chunk(aligner, chunk->start, floats);
    }
    // Fires once: when both streams have delivered samples, at the stop, or after `flow_wait`, so
    // a loopback that delivers nothing cannot hold the report back for good. The exchange empties
    // the function, and later passes skip it.
    if (on_flowing && ((microphone_flowing && loopback_flowing) || stopping ||
                       std::chrono::steady_clock::now() - began >= flow_wait)) {
      std::exchange(on_flowing, nullptr)();
    }
    std::vector<std::int16_t> output;
    while (auto frame = take_echo_frame(aligner, stopping)) {
      // Blocks while another recording holds the canceller. The lease then lasts until this
      // function returns, so the frames of two recordings do not mix in the shared state.
      if (!lease) lease.emplace(canceller.lock());
      // For example, with a lead of 200 and frames of 160, the first frame drops 160 and records
      // nothing, the second drops 40 and records 120, and later ones are kept whole.
      const std::size_t lead = std::min(lead_left, frame->count);
      lead_left -= lead;
      const std::span<const float> raw(frame->capture.data() + lead, frame->count - lead);
      std::vector<float> cleaned;
      // `emitted` counts recorded samples, without the lead, and picks the phase for each frame:
      // cleaned, blended towards the raw signal, then raw without calling the canceller. A frame
      // of 160 that begins 100 samples before kProcessedSpan ends 60 past it and is already
      // blended.
      if (emitted >= kProcessedSpan + kRampSamples) {
        cleaned.assign(raw.begin(), raw.end());
      } else {
        // The canceller gets the whole frame, lead included. The lead is erased only afterwards,
        // so that `cleaned` and `raw` match index by index for the blend.
        cleaned = process_echo_frame(**lease, *frame);
        cleaned.erase(cleaned.begin(), cleaned.begin() + static_cast<std::ptrdiff_t>(lead));
        if (emitted + raw.size() > kProcessedSpan) cleaned = fade_to_raw_capture(cleaned, raw, emitted);
      }
      for (float x : cleaned) output.push_back(audio::float_to_i16(x));
      emitted += raw.size();
    }
    audio::append_recorded_samples(writer, output);
    // Returns only after the append, so the frames released by the stop are recorded too.
    if (stopping) return;
  }
}

std::expected<audio::CaptureHandle, RecorderError> start_capture_with_echo_cancel(
    const audio::CaptureServices& services, std::shared_ptr<SharedEchoCanceller> canceller,
    const std::optional<std::string>& microphone_name, audio::CaptureTarget target) {
  return audio::start_capture_thread(
      services, [target] { audio::notify_limit_reached(target); },
      [services, canceller, microphone_name, target](audio::StartSender start,
                                                      std::shared_ptr<audio::StopChannel> stop,
                                                      audio::RecordingWriter writer) {
        // A failure to open is reported at once and nothing is recorded. Success is reported only
        // when the loop calls back, not when the streams are open. `streams` is local here, which
        // keeps them running until run_echo_canceller returns.
        auto capture = std::make_shared<ChunkChannel>();
        auto render = std::make_shared<ChunkChannel>();
        auto streams = open_echo_capture_streams(services, microphone_name, capture, render, target);
        if (!streams) {
          start.report(std::unexpected(streams.error()));
          return;
        }
        trace_step("streams-open", target.recording_id);
        run_echo_canceller(*capture, *render, writer, *stop, *canceller, [&start, &target] {
          trace_step("streams-flowing", target.recording_id);
          start.report({});
        });
      });
}

}  // namespace parlowen::echo_cancel
