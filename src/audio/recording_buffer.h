#pragma once
// The shared buffer of one recording: 16-bit mono samples at 16000 Hz in the
// order of capture, capped at 300 s, and the writer that appends to it within
// that cap and reports reaching it once.
//
// Threads
//   The writer (an audio callback or the echo-cancel thread) appends; readers
//   (level meter, watchdog, auto stop, early recognition) copy under the lock;
//   the capture's stop takes everything out. Any thread may call any function.
// Locks
//   mutex_ guards samples_ and is the only lock here. It is held only for the
//   append, read or take itself; a reader's callback must not take another
//   lock, block or call back into the buffer. The limit callback runs after it
//   is released. An exception thrown by a reader's callback unwinds through
//   the lock and leaves the samples as they were (readers never change them).
// Invariants
//   samples_.size() <= kMaxRecordingSamples.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace parlowen::audio {

// 300 s at 16000 Hz.
inline constexpr std::size_t kMaxRecordingSamples = 4'800'000;

class RecordingBuffer {
 public:
  // Appends the part of `chunk` that fits under the cap and drops the rest.
  // Returns the length before the append and how many samples were taken.
  struct Appended {
    std::size_t previous_length;
    std::size_t taken;
  };
  Appended append_within_limit(std::span<const std::int16_t> chunk);

  // Number of samples held now.
  [[nodiscard]] std::size_t size() const;

  // Calls `reader` with a view of all samples while holding the lock and
  // returns what it returns. The view is valid only inside the call.
  // Example: buffer.read([](auto s) { return s.size(); })
  template <typename Reader>
  decltype(auto) read(Reader&& reader) const {
    std::lock_guard lock(mutex_);
    return std::forward<Reader>(reader)(std::span<const std::int16_t>(samples_));
  }

  // Takes every sample out and leaves the buffer empty; other holders see
  // length 0 from then on.
  [[nodiscard]] std::vector<std::int16_t> take_all();

 private:
  mutable std::mutex mutex_;
  std::vector<std::int16_t> samples_;  // guarded by mutex_
};

// The writing side of one recording, owned by whoever appends. Not shared:
// one thread uses a writer at a time.
struct RecordingWriter {
  std::shared_ptr<RecordingBuffer> buffer;
  // Called once, on the appending thread with no lock held, when the buffer
  // has reached kMaxRecordingSamples.
  std::function<void()> on_limit;
  bool limit_reported = false;
};

// Appends `chunk` within the cap (the rest is dropped) and, the first time
// the buffer holds exactly kMaxRecordingSamples, calls the writer's limit
// callback after the lock is released.
void append_recorded_samples(RecordingWriter& writer, std::span<const std::int16_t> chunk);

}  // namespace parlowen::audio
