// Appending within the recording limit, and a recording's reports.
#include "audio/recording_writer.h"

#include "common/log.h"
#include "common/trace.h"

namespace parlowen::audio {

void append_recorded_samples(RecordingWriter& writer, std::span<const std::int16_t> chunk) {
  const AppendOutcome outcome = writer.buffer->append_within_limit(chunk);
  if (outcome.previous == 0 && outcome.taken > 0) trace_step("first-sample");
  if (outcome.previous + outcome.taken >= kMaxRecordingSamples && !writer.limit_reported) {
    writer.limit_reported = true;
    if (writer.on_limit) writer.on_limit();
  }
}

void notify_limit_reached(const CaptureTarget& target) {
  if (auto listener = target.listener.lock()) listener->limit_reached(target.recording_id);
}

void report_microphone_stream_error(const CaptureTarget& target, const StreamError& error) {
  if (error.kind == StreamErrorKind::DeviceNotAvailable) {
    log_fmt("マイクが切れました: {}", error.text);
    if (auto listener = target.listener.lock()) listener->microphone_lost(target.recording_id);
  } else {
    log_fmt("録音ストリームのエラー: {}", error.text);
  }
}

}  // namespace parlowen::audio
