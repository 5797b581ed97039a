#include "audio/recording_buffer.h"

#include <gtest/gtest.h>

namespace parlowen::audio {
namespace {

TEST(RecordingBuffer, CapsAtThreeHundredSecondsAndReportsTheLimitOnce) {
  struct Case {
    const char* name;
    std::vector<std::size_t> chunks;  // lengths appended in order
    std::size_t want_size;
    int want_reports;
  };
  const std::size_t cap = kMaxRecordingSamples;
  const Case cases[] = {
      {"below the cap", {1000, 2000}, 3000, 0},
      {"a chunk that fills it exactly", {cap - 10, 10}, cap, 1},
      {"a chunk past the cap is cut", {cap - 10, 25}, cap, 1},
      {"later chunks append and report nothing", {cap - 10, 25, 100, 1}, cap, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int reports = 0;
    RecordingWriter writer{std::make_shared<RecordingBuffer>(), [&] { ++reports; }};
    for (std::size_t n : c.chunks) append_recorded_samples(writer, std::vector<std::int16_t>(n, 7));
    EXPECT_EQ(writer.buffer->size(), c.want_size);
    EXPECT_EQ(reports, c.want_reports);
  }
}

TEST(RecordingBuffer, TakeAllEmptiesItForEveryHolder) {
  RecordingWriter writer{std::make_shared<RecordingBuffer>(), {}};
  const std::shared_ptr<const RecordingBuffer> reader = writer.buffer;
  append_recorded_samples(writer, std::vector<std::int16_t>{1, -2, 3});
  EXPECT_EQ(reader->read([](std::span<const std::int16_t> s) { return std::vector<std::int16_t>(s.begin(), s.end()); }),
            (std::vector<std::int16_t>{1, -2, 3}));
  EXPECT_EQ(writer.buffer->take_all(), (std::vector<std::int16_t>{1, -2, 3}));
  EXPECT_EQ(reader->size(), 0u);
  EXPECT_TRUE(writer.buffer->take_all().empty());
}

}  // namespace
}  // namespace parlowen::audio
