#include "common/atomic_file.h"

#include <gtest/gtest.h>

#include "support/expected.h"
#include "support/test_dir.h"

namespace parlowen {
namespace {

using testing::count_entries;
using testing::read_test_file;
using testing::TempDir;

TEST(AtomicFile, ReplacesContentsAndLeavesNoTemporary) {
  TempDir dir;
  const auto path = dir / "a.json";
  ASSERT_OK(write_file_atomically(path, "first"));
  ASSERT_OK(write_file_atomically(path, "second"));
  EXPECT_EQ(read_test_file(path), "second");
  EXPECT_EQ(count_entries(dir.path()), 1u);
}

TEST(AtomicFile, FolderInTheWayFailsAndLeavesNoTemporary) {
  TempDir dir;
  std::filesystem::create_directories(dir / "a.json" / "child");
  EXPECT_ERROR(write_file_atomically(dir / "a.json", "x"), FileError::Rename);
  EXPECT_EQ(count_entries(dir.path()), 1u);
}

TEST(AtomicFile, NamedTemporaryIsRenamedAway) {
  TempDir dir;
  ASSERT_OK(write_file_atomically_via(dir / "s.json", dir / "s.json.tmp", "{}", 0600));
  EXPECT_EQ(read_test_file(dir / "s.json"), "{}");
  EXPECT_FALSE(std::filesystem::exists(dir / "s.json.tmp"));
  EXPECT_ERROR(write_file_atomically_via(dir / "s.json", dir / "missing" / "t", "{}", 0600), FileError::CreateTemp);
}

// Exactly the limit is read; one byte more, or a device that never ends, is
// refused without reading it whole.
TEST(AtomicFile, ReadingAtMostALimit) {
  TempDir dir;
  testing::write_test_file(dir / "four", "abcd");
  testing::write_test_file(dir / "five", "abcde");
  EXPECT_EQ(read_file_at_most(dir / "four", 4), "abcd");
  EXPECT_EQ(read_file_at_most(dir / "five", 4), std::unexpected(std::make_error_code(std::errc::file_too_large)));
  EXPECT_EQ(read_file_at_most("/dev/zero", 1 << 20).error(), std::errc::file_too_large);
  EXPECT_EQ(read_file_at_most(dir / "none", 4).error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace parlowen
