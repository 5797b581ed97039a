// The recording buffer and its writer; see recording_buffer.h.
#include "audio/recording_buffer.h"

#include <algorithm>

namespace parlowen::audio {

RecordingBuffer::Appended RecordingBuffer::append_within_limit(std::span<const std::int16_t> chunk) {
  std::lock_guard lock(mutex_);
  const std::size_t previous = samples_.size();
  const std::size_t room = kMaxRecordingSamples - std::min(previous, kMaxRecordingSamples);
  const std::size_t take = std::min(room, chunk.size());
  samples_.insert(samples_.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(take));
  return {previous, take};
}

std::size_t RecordingBuffer::size() const {
  std::lock_guard lock(mutex_);
  return samples_.size();
}

std::vector<std::int16_t> RecordingBuffer::take_all() {
  std::lock_guard lock(mutex_);
  std::vector<std::int16_t> out;
  out.swap(samples_);
  return out;
}

void append_recorded_samples(RecordingWriter& writer, std::span<const std::int16_t> chunk) {
  const auto appended = writer.buffer->append_within_limit(chunk);
  if (appended.previous_length + appended.taken >= kMaxRecordingSamples && !writer.limit_reported) {
    writer.limit_reported = true;
    if (writer.on_limit) writer.on_limit();
  }
}

}  // namespace parlowen::audio
