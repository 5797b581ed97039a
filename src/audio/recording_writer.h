#pragma once
// The writing side of a capture: appends converted chunks to the recording
// buffer within the 300 s limit and tells the recording's owner, once, when
// the limit is reached; also the reports a recording's microphone stream sends.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "audio/audio_system.h"
#include "audio/recording_store.h"

namespace parlowen::audio {

// Who hears about a recording: in the program the controller, which turns
// these into its LimitReached and MicrophoneLost messages. Called on audio or
// capture threads; implementations only queue a message and never block.
class CaptureListener {
 public:
  virtual ~CaptureListener() = default;
  virtual void limit_reached(std::uint64_t recording_id) = 0;
  virtual void microphone_lost(std::uint64_t recording_id) = 0;
};

// The recording a capture belongs to. The listener is held weakly: reports
// for a listener that is gone are dropped silently.
struct CaptureTarget {
  std::weak_ptr<CaptureListener> listener;
  std::uint64_t recording_id = 0;
};

// Owned by whoever appends (a data callback or the echo-cancel loop).
struct RecordingWriter {
  std::shared_ptr<RecordingStore> buffer;
  std::function<void()> on_limit;  // called at most once, outside the buffer lock
  bool limit_reported = false;
};

// Appends `chunk` within the limit; when this append brings the buffer to the
// limit and it was not yet reported, calls writer.on_limit once.
void append_recorded_samples(RecordingWriter& writer, std::span<const std::int16_t> chunk);

// The limit callback of a recording: tells the listener, if it still exists.
void notify_limit_reached(const CaptureTarget& target);

// Error handler of a recording's microphone stream: a lost device logs
// "マイクが切れました: {}" and tells the listener; any other error logs
// "録音ストリームのエラー: {}" only.
void report_microphone_stream_error(const CaptureTarget& target, const StreamError& error);

}  // namespace parlowen::audio
