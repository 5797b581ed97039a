#pragma once
// The narrow view capture, the level meter, the watchdog and the microphone
// test need of the shared recording buffer: 16-bit samples at 16000 Hz mono
// under one mutex, never more than kMaxRecordingSamples.
//
// Threads: every operation may be called from any thread; each takes the
// buffer's mutex for its own duration only and calls nothing outside while
// holding it. A mutex left behind by an exception is simply used again.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace parlowen::audio {

// 300 s at 16000 Hz.
inline constexpr std::size_t kMaxRecordingSamples = 4'800'000;

struct AppendOutcome {
  std::size_t previous = 0;  // length before the append
  std::size_t taken = 0;     // samples of the chunk that went in
};

class RecordingStore {
 public:
  virtual ~RecordingStore() = default;
  // Under the lock appends the first min(chunk size, room) samples, room being
  // kMaxRecordingSamples minus the current length (0 when full); the rest of
  // the chunk is dropped.
  virtual AppendOutcome append_within_limit(std::span<const std::int16_t> chunk) = 0;
  // Current number of samples.
  [[nodiscard]] virtual std::size_t sample_count() const = 0;
  // Replaces `out` with the last min(n, length) samples (reusing its storage).
  virtual void copy_last(std::size_t n, std::vector<std::int16_t>& out) const = 0;
  // Replaces `out` with the samples from `position` to the end and returns
  // true; returns false, leaving `out` alone, when fewer than `position`
  // samples are held (the capture has stopped and taken them).
  virtual bool copy_from(std::size_t position, std::vector<std::int16_t>& out) const = 0;
  // Takes every sample out and leaves the buffer empty.
  [[nodiscard]] virtual std::vector<std::int16_t> take_all() = 0;
};

// Makes a new, empty buffer for one capture.
using RecordingStoreFactory = std::function<std::shared_ptr<RecordingStore>()>;

}  // namespace parlowen::audio
