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
  ASSERT_OK(write_file_atomically_via(dir / "s.json", dir / "s.json.tmp", "{}"));
  EXPECT_EQ(read_test_file(dir / "s.json"), "{}");
  EXPECT_FALSE(std::filesystem::exists(dir / "s.json.tmp"));
  EXPECT_ERROR(write_file_atomically_via(dir / "s.json", dir / "missing" / "t", "{}"), FileError::CreateTemp);
}

}  // namespace
}  // namespace parlowen
