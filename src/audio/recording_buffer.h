#pragma once
// The shared buffer of one recording: 16-bit mono samples at 16000 Hz in the
// order of capture, capped at 300 s (kMaxRecordingSamples). The capture
// writes it through RecordingWriter; the level meter, the watchdog, auto stop
// and recognition while speaking read it; the capture's stop takes everything.
//
// Threads: any thread may call any operation.
// Locks: mutex_ guards samples_ and is the only lock here; each operation
// holds it for its own duration only and calls nothing outside meanwhile. A
// lock left behind by an exception is simply used again with its data.
// Invariants: samples_.size() <= kMaxRecordingSamples.

#include <memory>
#include <mutex>
#include <vector>

#include "audio/recording_store.h"

namespace parlowen::audio {

class RecordingBuffer final : public RecordingStore {
 public:
  AppendOutcome append_within_limit(std::span<const std::int16_t> chunk) override;
  [[nodiscard]] std::size_t sample_count() const override;
  void copy_last(std::size_t n, std::vector<std::int16_t>& out) const override;
  bool copy_from(std::size_t position, std::vector<std::int16_t>& out) const override;
  // Other holders see length 0 from then on.
  [[nodiscard]] std::vector<std::int16_t> take_all() override;

 private:
  mutable std::mutex mutex_;
  std::vector<std::int16_t> samples_;  // guarded by mutex_
};

// A new, empty buffer: the program's RecordingStoreFactory.
[[nodiscard]] std::shared_ptr<RecordingStore> new_recording_buffer();

}  // namespace parlowen::audio
