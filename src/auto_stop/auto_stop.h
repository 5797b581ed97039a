#pragma once
// Auto stop: watches a running recording and reports when the user has
// spoken and then been silent for the configured time.
//
// Threads
//   One auto-stop thread per recording runs auto_stop_thread(); the
//   controller sets the stop flag from its own thread.
// Locks
//   The watcher's lock is held for a whole watch (a second watch waits for
//   the first to end). The recording buffer's lock is taken only to copy new
//   samples, never while converting or detecting, and never under another lock
//   than the watcher's.
// Invariants
//   A cached detector is always the one built for `silence_` seconds.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include "audio/recording_store.h"
#include "chunking/guarded_slot.h"
#include "chunking/voice_detector.h"
#include "common/clock.h"
#include "model_files/model_files.h"

namespace parlowen::auto_stop {

using chunking::VadError;

// How often the watch looks at the recording.
inline constexpr Millis kWatchInterval{100};

class SilenceWatcher {
 public:
  explicit SilenceWatcher(model_files::ModelPaths paths) : paths_(std::move(paths)) {}

  // Every 100 ms (slept on `clock`): stops with false when `stop` is set or
  // the buffer has become shorter than `read_position` (the capture stopped);
  // otherwise feeds the samples from `read_position` on, in chunks of 512,
  // and answers true as soon as the detector leaves speech it was in after
  // the previous chunk. Silence before any speech never fires. The detector
  // is rebuilt only when `silence` differs from the cached one's; a failed
  // rebuild keeps the old one and gives "自動停止のモデルを読み込めません: {path}".
  [[nodiscard]] std::expected<bool, VadError> watch_silence(std::chrono::nanoseconds silence,
                                                            const std::atomic<bool>& stop,
                                                            const audio::RecordingStore& recording,
                                                            std::size_t& read_position, Clock& clock);

 private:
  struct Cached {
    chunking::VoiceDetector detector;
    std::chrono::nanoseconds silence;
  };
  model_files::ModelPaths paths_;
  chunking::GuardedSlot<Cached> slot_;
};

// Called with the recording id when the silence was seen; the controller's
// side sends SilenceDetected when the controller still exists.
using SilenceCallback = std::function<void(std::uint64_t recording_id)>;

// The auto-stop thread's body: watches from the start of the recording; on
// true with `stop` still clear calls `on_silence(recording_id)`; an error is
// logged as "自動停止を使えません（手動で止めてください）: {}" and nothing is sent.
void auto_stop_thread(const SilenceCallback& on_silence, std::uint64_t recording_id, const std::atomic<bool>& stop,
                      const std::shared_ptr<audio::RecordingStore>& recording, SilenceWatcher& watcher,
                      std::chrono::nanoseconds silence, Clock& clock);

}  // namespace parlowen::auto_stop
