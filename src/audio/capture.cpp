// Capture start handshake, stop, and the plain capture.
#include "audio/capture.h"

#include <system_error>

#include "audio/input_devices.h"
#include "audio/sample_conversion.h"

namespace parlowen::audio {
namespace {

constexpr const char* kEndedBeforeStart = "録音スレッドが開始前に終了しました";

}  // namespace

CaptureHandle::CaptureHandle(std::shared_ptr<StopChannel> stop, std::thread thread,
                             std::shared_ptr<RecordingStore> buffer)
    : stop_(std::move(stop)), thread_(std::move(thread)), buffer_(std::move(buffer)) {}

CaptureHandle::~CaptureHandle() {
  if (stop_) stop_->close();
  if (thread_.joinable()) thread_.detach();
}

std::expected<CaptureHandle, RecorderError> await_capture_start(
    const std::shared_ptr<StartChannel>& start, std::shared_ptr<StopChannel> stop, std::thread thread,
    std::shared_ptr<RecordingStore> buffer) {
  std::optional<StartReport> report = start->receive();
  if (!report) {
    // The thread ended without a word; it holds nothing of ours any more.
    if (thread.joinable()) thread.join();
    return std::unexpected(RecorderError::open_failed(kEndedBeforeStart));
  }
  if (!report->has_value()) {
    if (thread.joinable()) thread.join();
    return std::unexpected(report->error());
  }
  return CaptureHandle(std::move(stop), std::move(thread), std::move(buffer));
}

std::expected<CaptureHandle, RecorderError> start_capture_thread(const CaptureServices& services,
                                                                 std::function<void()> on_limit,
                                                                 CaptureBody body) {
  std::shared_ptr<RecordingStore> buffer = services.new_buffer();
  auto start = std::make_shared<StartChannel>();
  auto stop = std::make_shared<StopChannel>();
  RecordingWriter writer{buffer, std::move(on_limit), false};
  std::thread thread;
  try {
    thread = std::thread([body = std::move(body), sender = StartSender(start), stop,
                          writer = std::move(writer)]() mutable {
      try {
        body(std::move(sender), std::move(stop), std::move(writer));
      } catch (...) {
        // A fault in the body ends the capture; the closed start channel or
        // the stopped stream tells the caller.
      }
    });
  } catch (const std::system_error&) {
    return std::unexpected(RecorderError::open_failed(kEndedBeforeStart));
  }
  return await_capture_start(start, std::move(stop), std::move(thread), std::move(buffer));
}

std::vector<std::int16_t> stop_capture(CaptureHandle handle) {
  (void)handle.stop_->send(StopMessage{});
  if (handle.thread_.joinable()) handle.thread_.join();
  return handle.buffer_->take_all();
}

std::expected<StreamConfig, std::string> input_config_of(const AudioDevice& device) {
  auto config = device.default_input_config();
  if (config) return config;
  return device.default_output_config();
}

std::expected<std::unique_ptr<AudioStream>, std::string> open_appending_stream(
    AudioSystem& audio, const AudioDevice& device, RecordingWriter writer,
    StreamErrorCallback on_error) {
  auto config = input_config_of(device);
  if (!config) return std::unexpected(config.error());
  if (auto ok = check_capture_config(*config); !ok) return std::unexpected(ok.error());
  auto stream = audio.build_input_stream(device, *config, make_append_callback(*config, std::move(writer)),
                                         std::move(on_error));
  if (!stream) return std::unexpected(stream.error());
  if (auto started = (*stream)->start(); !started) return std::unexpected(started.error());
  return stream;
}

void run_single_stream_capture(AudioSystem& audio, const std::optional<std::string>& microphone_name,
                               StartSender start, StopChannel& stop, RecordingWriter writer,
                               StreamErrorCallback on_error) {
  auto device = choose_input_device(audio, microphone_name);
  if (!device) {
    start.report(std::unexpected(device.error()));
    return;
  }
  auto stream = open_appending_stream(audio, **device, std::move(writer), std::move(on_error));
  if (!stream) {
    start.report(std::unexpected(RecorderError::open_failed(stream.error())));
    return;
  }
  start.report({});
  (void)stop.receive();  // a stop message, or the channel closed with the handle
  stream->reset();
}

std::expected<CaptureHandle, RecorderError> start_capture_plain(
    const CaptureServices& services, const std::optional<std::string>& microphone_name,
    CaptureTarget target) {
  auto audio = services.audio;
  return start_capture_thread(
      services, [target] { notify_limit_reached(target); },
      [audio, microphone_name, target](StartSender start, std::shared_ptr<StopChannel> stop,
                                       RecordingWriter writer) {
        run_single_stream_capture(*audio, microphone_name, std::move(start), *stop, std::move(writer),
                                  [target](const StreamError& e) { report_microphone_stream_error(target, e); });
      });
}

}  // namespace parlowen::audio
