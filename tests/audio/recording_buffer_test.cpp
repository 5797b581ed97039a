/*
 * Checks the recording buffer from both ends. Chunks go in through a RecordingWriter, which cuts
 * them at the cap and reports reaching it through a callback. Readers copy out by position without
 * removing anything, until take_all empties the buffer and leaves their positions past its end.
 */
#include "audio/recording_buffer.h"

#include <gtest/gtest.h>

#include "audio/recording_writer.h"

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
  // With cap - 10 samples stored, a chunk of 25 keeps 10 and loses 15. Landing exactly on the cap
  // already counts as reaching it, so that case reports too.
  const Case cases[] = {
      {"below the cap", {1000, 2000}, 3000, 0},
      {"a chunk that fills it exactly", {cap - 10, 10}, cap, 1},
      {"a chunk past the cap is cut", {cap - 10, 25}, cap, 1},
      {"later chunks append and report nothing", {cap - 10, 25, 100, 1}, cap, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int reports = 0;
    RecordingWriter writer{new_recording_buffer(), [&] { ++reports; }};
    for (std::size_t n : c.chunks) append_recorded_samples(writer, std::vector<std::int16_t>(n, 7));
    EXPECT_EQ(writer.buffer->sample_count(), c.want_size);
    EXPECT_EQ(reports, c.want_reports);
  }
}

TEST(RecordingBuffer, ReadersCopyFromAPositionUntilTheStopTakesEverything) {
  const std::shared_ptr<RecordingStore> buffer = new_recording_buffer();
  (void)buffer->append_within_limit(std::vector<std::int16_t>{1, -2, 3, 4});
  std::vector<std::int16_t> out;
  ASSERT_TRUE(buffer->copy_from(1, out));
  EXPECT_EQ(out, (std::vector<std::int16_t>{-2, 3, 4}));
  // Position 4 equals the sample count: that is success with nothing new, and the three values
  // already in out must go. Only a position beyond the count gives false.
  ASSERT_TRUE(buffer->copy_from(4, out));
  EXPECT_TRUE(out.empty());
  buffer->copy_last(2, out);
  EXPECT_EQ(out, (std::vector<std::int16_t>{3, 4}));

  EXPECT_EQ(buffer->take_all(), (std::vector<std::int16_t>{1, -2, 3, 4}));
  EXPECT_EQ(buffer->sample_count(), 0u);
  EXPECT_FALSE(buffer->copy_from(1, out)) << "a reader past the end learns the capture stopped";
  EXPECT_TRUE(buffer->take_all().empty());
}

}  // namespace
}  // namespace parlowen::audio
