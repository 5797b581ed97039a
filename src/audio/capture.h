#pragma once
// A running capture of the microphone on a thread of its own, writing 16 kHz
// mono i16 into a fresh recording buffer, with the start handshake, the stop,
// and the plain (not echo-cancelled) capture body.
//
// Order for a caller: a start (blocks until the capture thread reports), any
// number of reads of handle.buffer() from any thread, then stop_capture once.
// Dropping a handle without stop_capture closes its stop channel, which ends
// the capture thread (detached) and closes its stream.
//
// Threads: the starts and stop_capture block the calling thread; they must not
// be called from an audio callback.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_system.h"
#include "audio/recorder_error.h"
#include "audio/recording_store.h"
#include "audio/recording_writer.h"
#include "common/channel.h"
#include "common/clock.h"

namespace parlowen::audio {

// What a capture needs from outside.
struct CaptureServices {
  std::shared_ptr<AudioSystem> audio;
  RecordingStoreFactory new_buffer;
  std::shared_ptr<Clock> clock;  // stamps echo chunks; the microphone test sleeps on it
};

struct StopMessage {};
using StopChannel = Channel<StopMessage>;
using StartReport = std::expected<void, RecorderError>;
using StartChannel = Channel<StartReport>;

// The capture thread's end of the start channel. Destroying it closes the
// channel, so a thread that ends (or throws) before reporting is noticed.
class StartSender {
 public:
  explicit StartSender(std::shared_ptr<StartChannel> channel) : channel_(std::move(channel)) {}
  StartSender(StartSender&&) = default;
  StartSender& operator=(StartSender&&) = delete;
  ~StartSender() {
    if (channel_) channel_->close();
  }
  void report(StartReport report) { (void)channel_->send(std::move(report)); }

 private:
  std::shared_ptr<StartChannel> channel_;
};

class CaptureHandle {
 public:
  CaptureHandle(std::shared_ptr<StopChannel> stop, std::thread thread,
                std::shared_ptr<RecordingStore> buffer);
  CaptureHandle(CaptureHandle&&) = default;
  CaptureHandle& operator=(CaptureHandle&&) = delete;
  ~CaptureHandle();

  // The capture's buffer, for readers while it runs.
  [[nodiscard]] const std::shared_ptr<RecordingStore>& buffer() const { return buffer_; }

 private:
  friend std::vector<std::int16_t> stop_capture(CaptureHandle handle);
  std::shared_ptr<StopChannel> stop_;
  std::thread thread_;
  std::shared_ptr<RecordingStore> buffer_;
};

// Body of a capture thread: opens its streams, reports once on `start`, then
// runs until a stop message arrives or the stop channel closes.
using CaptureBody =
    std::function<void(StartSender start, std::shared_ptr<StopChannel> stop, RecordingWriter writer)>;

// The shared start: a new buffer and writer (with `on_limit`), the body on a
// new thread, then await_capture_start.
[[nodiscard]] std::expected<CaptureHandle, RecorderError> start_capture_thread(
    const CaptureServices& services, std::function<void()> on_limit, CaptureBody body);

// Waits for the capture thread's one report. Success gives the handle; an
// error joins the thread and returns the error; a channel closed without a
// report gives OpenFailed "録音スレッドが開始前に終了しました".
[[nodiscard]] std::expected<CaptureHandle, RecorderError> await_capture_start(
    const std::shared_ptr<StartChannel>& start, std::shared_ptr<StopChannel> stop, std::thread thread,
    std::shared_ptr<RecordingStore> buffer);

// Plain capture of `microphone_name` (absent or empty: the system default).
// Its limit and device-lost reports go to `target`.
[[nodiscard]] std::expected<CaptureHandle, RecorderError> start_capture_plain(
    const CaptureServices& services, const std::optional<std::string>& microphone_name,
    CaptureTarget target);

// Stops the capture, waits for its thread and returns every recorded sample;
// the buffer is left empty for anyone still holding it.
[[nodiscard]] std::vector<std::int16_t> stop_capture(CaptureHandle handle);

// Builds and starts an input stream on `device` whose data go through the
// append callback into `writer`: the device's default input configuration
// (else its default output configuration), its channels and rate. Failures
// give the detail text (the query's, "未対応のサンプル形式: {}", the build's or
// the start's).
[[nodiscard]] std::expected<std::unique_ptr<AudioStream>, std::string> open_appending_stream(
    AudioSystem& audio, const AudioDevice& device, RecordingWriter writer,
    StreamErrorCallback on_error);

// The configuration an input stream on `device` uses: its default input
// configuration, else its default output one (the error of the second).
[[nodiscard]] std::expected<StreamConfig, std::string> input_config_of(const AudioDevice& device);

// The body shared by the plain capture and the microphone test: choose the
// device, open one appending stream with `on_error`, report, wait for the stop.
void run_single_stream_capture(AudioSystem& audio, const std::optional<std::string>& microphone_name,
                               StartSender start, StopChannel& stop, RecordingWriter writer,
                               StreamErrorCallback on_error);

}  // namespace parlowen::audio
