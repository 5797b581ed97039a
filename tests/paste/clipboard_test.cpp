// Snapshot counting, filter, budget and the write logic with its markers.
#include "paste/clipboard.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "fakes/fake_clipboard_format_reader.h"
#include "fakes/fake_clipboard_writer.h"

namespace parlowen::paste {
namespace {

using testing::FakeClipboardFormatReader;
using testing::FakeClipboardWriter;
using Format = FakeClipboardFormatReader::Format;
constexpr auto sized = &FakeClipboardFormatReader::sized;

constexpr std::uint64_t kMiB = 1024 * 1024;

// One row of the table: `listed` is what the clipboard offers, in order, and `formats` is what the
// fake reader can deliver. A listed format without an entry there counts as failed, unless the
// filter drops it first.
struct SnapshotCase {
  const char* name;
  std::vector<ClipboardFormat> listed;
  std::map<ClipboardFormat, Format> formats;
  std::vector<ClipboardFormat> want_saved;
  // Counts each listed format that was not saved, so the failed ones are in here too and
  // want_skipped is never below want_failed.
  std::size_t want_skipped;
  std::size_t want_failed;
  const char* want_error;  // nullptr: success
};

// An empty snapshot is an error only if something failed: formats 2 and 9 are filtered out and
// still give success.
TEST(SnapshotClipboard, CountsEveryFormat) {
  // In the five-format row 0xC100 has no entry in the reader and fails, 2 and 0x0300 are filtered,
  // and 13 and 7 are saved: 3 skipped, 1 of them failed. In the last row 3 + (2^64 - 1) would wrap
  // round to 2, which looks well within the budget, so the sum itself must be checked for
  // overflow.
  const SnapshotCase cases[] = {
      {"empty clipboard", {}, {}, {}, 0, 0, nullptr},
      {"only bitmap and palette are skipped unread", {2, 9}, {{2, sized(5)}, {9, sized(5)}}, {}, 2, 0, nullptr},
      {"size 0 alone is skipped, not failed", {13}, {{13, sized(0)}}, {}, 1, 0, nullptr},
      {"a format that shrinks before the read fails",
       {13},
       {{13, Format{4, {}, 0x61, true, {}}}},
       {},
       1,
       1,
       "クリップボードの形式を 1 つも写せませんでした（写せなかった形式 1・飛ばした形式 1）"},
      {"failed and skipped are both counted in the error",
       {2, 13, 0xC100},
       {{2, sized(5)}},
       {},
       3,
       2,
       "クリップボードの形式を 1 つも写せませんでした（写せなかった形式 2・飛ばした形式 3）"},
      {"one saved format keeps the snapshot despite failures",
       {0xC100, 2, 13, 0x0300, 7},
       {{13, sized(3)}, {7, sized(2)}},
       {13, 7},
       3,
       1,
       nullptr},
      {"a size that would overflow the total fails", {13, 7}, {{13, sized(3)}, {7, sized(std::numeric_limits<std::uint64_t>::max())}},
       {13}, 1, 1, nullptr},
  };
  for (const SnapshotCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClipboardFormatReader reader;
    reader.formats = c.formats;
    const auto snapshot = snapshot_clipboard(c.listed, reader);
    // An error row ends here because there is no snapshot to inspect; its counts are covered by
    // the message text.
    if (c.want_error) {
      ASSERT_FALSE(snapshot.has_value());
      EXPECT_EQ(snapshot.error(), c.want_error);
      continue;
    }
    ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
    std::vector<ClipboardFormat> saved;
    // Summed afresh from the saved entries, so total_bytes must leave out failed formats: the
    // overflow row has to end at 3.
    std::uint64_t bytes = 0;
    for (const ClipboardEntry& e : snapshot->entries) {
      saved.push_back(e.format);
      bytes += e.bytes.size();
    }
    EXPECT_EQ(saved, c.want_saved);
    EXPECT_EQ(snapshot->saved, c.want_saved.size());
    EXPECT_EQ(snapshot->skipped, c.want_skipped);
    EXPECT_EQ(snapshot->failed, c.want_failed);
    EXPECT_EQ(snapshot->total_bytes, bytes);
  }
}

TEST(SnapshotClipboard, WindowsFilterRangesAndMetafile) {
  // The rows sit on both sides of the range edges: 0x1FF is copied and 0x200 is not, 0x3FF is not
  // and 0x400 is. 0x81 is copied between two skipped neighbours, so 0x80 to 0x83 can't be treated
  // as one range.
  const std::pair<ClipboardFormat, FormatHandling> cases[] = {
      {1, FormatHandling::Copy},       {2, FormatHandling::Skip},      {3, FormatHandling::Skip},
      {9, FormatHandling::Skip},       {13, FormatHandling::Copy},     {14, FormatHandling::CopyEnhancedMetafile},
      {0x80, FormatHandling::Skip},    {0x81, FormatHandling::Copy},   {0x82, FormatHandling::Skip},
      {0x83, FormatHandling::Skip},    {0x8E, FormatHandling::Skip},   {0x1FF, FormatHandling::Copy},
      {0x200, FormatHandling::Skip},   {0x3FF, FormatHandling::Skip},  {0x400, FormatHandling::Copy},
  };
  for (const auto& [format, want] : cases) {
    SCOPED_TRACE(format);
    EXPECT_EQ(windows_format_handling(format), want);
  }
  FakeClipboardFormatReader reader;
  reader.formats = {{14, sized(8)}, {13, sized(8)}};
  ASSERT_TRUE(snapshot_clipboard(std::vector<ClipboardFormat>{14, 13}, reader).has_value());
  // The flag must be true for 14 alone, which shows that its separate handling reaches the
  // reader's size query.
  const std::vector<std::pair<ClipboardFormat, bool>> want{{14, true}, {13, false}};
  EXPECT_EQ(reader.size_queries, want);
}

// 100 MiB fits; 28 MiB + 1 more would bring the total to 128 MiB + 1 and is
// dropped; a later 28 MiB brings it to exactly 128 MiB and is still saved.
TEST(SnapshotClipboard, BudgetKeepsWhatStillFits) {
  FakeClipboardFormatReader reader;
  reader.formats = {{1, sized(100 * kMiB)}, {7, sized(28 * kMiB + 1)}, {8, sized(28 * kMiB)}};
  // The order matters: format 7 is turned down while 100 MiB are in use and 8 is still tried after
  // it, so one oversized format doesn't end the walk.
  const auto snapshot = snapshot_clipboard(std::vector<ClipboardFormat>{1, 7, 8}, reader);
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
  ASSERT_EQ(snapshot->entries.size(), 2u);
  EXPECT_EQ(snapshot->entries[0].format, 1u);
  EXPECT_EQ(snapshot->entries[1].format, 8u);
  EXPECT_EQ(snapshot->total_bytes, kSnapshotBudget);
  EXPECT_EQ(snapshot->failed, 1u);
  EXPECT_EQ(reader.reads, (std::vector<ClipboardFormat>{1, 8})) << "the format over budget is never read";
}

const std::vector<ClipboardEntry> kText{{{0x41, 0, 0, 0}, 13, {}}};

// A marker is expected as four zero bytes under the number the fake gives it. Entries are compared
// whole, so other bytes fail the test too.
ClipboardEntry marker_entry(ClipboardMarker m) {
  return {{0, 0, 0, 0}, FakeClipboardWriter::marker_format(m), {}};
}

TEST(WriteClipboard, WritesEntriesThenBothMarkers) {
  FakeClipboardWriter writer;
  ASSERT_TRUE(write_clipboard(writer, kText, true, true, false).has_value());
  const std::vector<ClipboardEntry> want{kText[0], marker_entry(ClipboardMarker::ExcludeFromHistory),
                                         marker_entry(ClipboardMarker::ExcludeFromCloud)};
  EXPECT_EQ(writer.content, want);
  EXPECT_EQ(writer.log, (std::vector<std::string>{"open", "empty", "close"}));
}

TEST(WriteClipboard, FailuresAreCollectedAndKeepPartialDecidesWhatStays) {
  struct Case {
    const char* name;
    bool keep_partial;
    std::set<ClipboardMarker> unregistered;
    std::set<ClipboardFormat> failing;
    const char* want_error;
    std::vector<ClipboardEntry> want_content;
  };
  // The expected message spells this number out as 49154, so a new number in the fake needs a
  // change there too.
  const ClipboardFormat cloud = FakeClipboardWriter::marker_format(ClipboardMarker::ExcludeFromCloud);
  // The first two rows differ only in keep_partial: the same failure leaves either nothing or the
  // text plus the other marker. In the last row a failed entry doesn't stop the writing, and the
  // errors are joined in writing order, entries before markers.
  const Case cases[] = {
      {"unregistered marker, no partial content",
       false,
       {ClipboardMarker::ExcludeFromHistory},
       {},
       "印 CanIncludeInClipboardHistory を登録できません",
       {}},
      {"unregistered marker, partial content kept",
       true,
       {ClipboardMarker::ExcludeFromHistory},
       {},
       "印 CanIncludeInClipboardHistory を登録できません",
       {kText[0], marker_entry(ClipboardMarker::ExcludeFromCloud)}},
      {"an entry and a marker fail: both named, the rest still written",
       true,
       {},
       {13, cloud},
       "形式 13 を置けません、印 CanUploadToCloudClipboard: 形式 49154 を置けません",
       {marker_entry(ClipboardMarker::ExcludeFromHistory)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClipboardWriter writer;
    writer.unregistered_markers = c.unregistered;
    writer.failing_formats = c.failing;
    const auto written = write_clipboard(writer, kText, true, true, c.keep_partial);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), c.want_error);
    EXPECT_EQ(writer.content, c.want_content);
    EXPECT_FALSE(writer.is_open);
  }
}

TEST(WriteClipboard, OpenAndEmptyFailuresWriteNothing) {
  FakeClipboardWriter busy;
  busy.open_error = "クリップボードを開けません（他のアプリが使っています。エラー 5）";
  const auto not_opened = write_clipboard(busy, kText, true, true, false);
  ASSERT_FALSE(not_opened.has_value());
  EXPECT_EQ(not_opened.error(), *busy.open_error);
  // Nothing was opened, so neither empty nor close may follow.
  EXPECT_EQ(busy.log, (std::vector<std::string>{"open"}));

  FakeClipboardWriter stuck;
  stuck.empty_fails = true;
  // keep_partial is true here, yet nothing may be written onto content that couldn't be emptied.
  // Close still follows because the open succeeded.
  const auto not_emptied = write_clipboard(stuck, kText, true, true, true);
  ASSERT_FALSE(not_emptied.has_value());
  EXPECT_EQ(not_emptied.error(), "クリップボードを空にできません");
  EXPECT_TRUE(stuck.content.empty());
  EXPECT_EQ(stuck.log, (std::vector<std::string>{"open", "empty", "close"}));
}

}  // namespace
}  // namespace parlowen::paste
