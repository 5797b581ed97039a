// The recording buffer; see recording_buffer.h.
#include "audio/recording_buffer.h"

#include <algorithm>

namespace parlowen::audio {

AppendOutcome RecordingBuffer::append_within_limit(std::span<const std::int16_t> chunk) {
  std::lock_guard lock(mutex_);
  const std::size_t previous = samples_.size();
  const std::size_t room = kMaxRecordingSamples - std::min(previous, kMaxRecordingSamples);
  const std::size_t take = std::min(room, chunk.size());
  samples_.insert(samples_.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(take));
  return {previous, take};
}

std::size_t RecordingBuffer::sample_count() const {
  std::lock_guard lock(mutex_);
  return samples_.size();
}

void RecordingBuffer::copy_last(std::size_t n, std::vector<std::int16_t>& out) const {
  std::lock_guard lock(mutex_);
  const std::size_t k = std::min(n, samples_.size());
  out.assign(samples_.end() - static_cast<std::ptrdiff_t>(k), samples_.end());
}

bool RecordingBuffer::copy_from(std::size_t position, std::vector<std::int16_t>& out) const {
  std::lock_guard lock(mutex_);
  if (samples_.size() < position) return false;
  out.assign(samples_.begin() + static_cast<std::ptrdiff_t>(position), samples_.end());
  return true;
}

std::vector<std::int16_t> RecordingBuffer::take_all() {
  std::lock_guard lock(mutex_);
  std::vector<std::int16_t> out;
  out.swap(samples_);
  return out;
}

std::shared_ptr<RecordingStore> new_recording_buffer() { return std::make_shared<RecordingBuffer>(); }

}  // namespace parlowen::audio
