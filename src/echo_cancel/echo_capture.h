#pragma once
// The echo-cancelled capture: the microphone, plus a loopback of what the
// default output plays (the reference), lined up and run through the shared
// canceller for the opening second of the recording, then cross-faded to the
// raw microphone. Silence is played on the default output meanwhile so the
// loopback keeps delivering.
//
// Threads: the capture thread runs the canceller loop and holds the shared
// canceller's lock from its first frame to its end (a second echo capture
// waits for it, its chunks queueing); the streams' callbacks only send chunks
// on unbounded channels. The loop wakes when a chunk or the stop arrives, and
// at least every 10 ms.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audio/capture.h"
#include "audio/sample_conversion.h"
#include "echo_cancel/echo_canceller.h"

namespace parlowen::echo_cancel {

// The three running streams; destroying them closes the microphone, then the
// silence, then the loopback.
struct EchoCaptureStreams {
  std::unique_ptr<audio::AudioStream> microphone;
  std::unique_ptr<audio::AudioStream> silence;
  std::unique_ptr<audio::AudioStream> loopback;

  EchoCaptureStreams() = default;
  EchoCaptureStreams(EchoCaptureStreams&&) = default;
  EchoCaptureStreams& operator=(EchoCaptureStreams&&) = default;
  ~EchoCaptureStreams() {
    microphone.reset();
    silence.reset();
    loopback.reset();
  }
};

using ChunkChannel = Channel<audio::TimedChunk>;

// Starts an echo-cancelled capture of `microphone_name`; the same contract as
// audio::start_capture_plain, except that success is reported once both the
// microphone and the loopback deliver samples (or after kFlowWait), so that
// a cue played on success is in the reference from its start. Fails (and
// leaves nothing running) when any of the three streams cannot be opened:
// "出力デバイスがありません" without a default output device, otherwise the
// audio system's text.
[[nodiscard]] std::expected<audio::CaptureHandle, audio::RecorderError> start_capture_with_echo_cancel(
    const audio::CaptureServices& services, std::shared_ptr<SharedEchoCanceller> canceller,
    const std::optional<std::string>& microphone_name, audio::CaptureTarget target);

// Opens and starts the microphone, silence and loopback streams.
[[nodiscard]] std::expected<EchoCaptureStreams, audio::RecorderError> open_echo_capture_streams(
    const audio::CaptureServices& services, const std::optional<std::string>& microphone_name,
    std::shared_ptr<ChunkChannel> capture, std::shared_ptr<ChunkChannel> render,
    const audio::CaptureTarget& target);

// Zeros on `device` at its default output configuration (I16 or F32).
[[nodiscard]] std::expected<std::unique_ptr<audio::AudioStream>, std::string> open_silence_stream(
    audio::AudioSystem& audio, const audio::AudioDevice& device);

// How long a start waits for both streams to deliver their first samples.
inline constexpr std::chrono::milliseconds kFlowWait{300};

// The canceller loop: drains capture then render chunks, frames them, cleans
// the first 16000 samples, fades over the next 320, copies the rest, and
// appends each pass's output through `writer` (also when empty). Returns
// after the pass that sees a stop message or the closed stop channel, which
// flushes every queued capture sample.
//
// `on_flowing` (if any) is called once, from the loop: as soon as both the
// microphone and the loopback have delivered samples, or `flow_wait` after
// the loop began, or at the stop. A sound played after that call is in the
// loopback from its first sample, and its echo in the microphone; a sound
// played when the streams are merely open may have left the speaker before
// the loopback's first sample, and its start could not be cancelled. The
// shared canceller is locked before the first frame and held until the loop
// returns.
void run_echo_canceller(ChunkChannel& capture, ChunkChannel& render, audio::RecordingWriter& writer,
                        audio::StopChannel& stop, SharedEchoCanceller& canceller,
                        std::function<void()> on_flowing = {},
                        std::chrono::milliseconds flow_wait = kFlowWait);

}  // namespace parlowen::echo_cancel
