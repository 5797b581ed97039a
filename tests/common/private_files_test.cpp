#include "common/private_files.h"

#include <gtest/gtest.h>

#include "common/atomic_file.h"
#include "support/expected.h"
#include "support/test_dir.h"

namespace parlowen {
namespace {

using testing::mode_of;
using testing::read_test_file;
using testing::ScopedUmask;
using testing::TempDir;
using testing::write_test_file;

TEST(PrivateFiles, FoldersAreCreatedOrNarrowedTo0700UnderTheUsualUmask) {
  const ScopedUmask umask(022);
  TempDir dir;
  ASSERT_TRUE(make_private_folder(dir / "share" / "parlowen").has_value());
  EXPECT_EQ(mode_of(dir / "share" / "parlowen"), 0700);

  std::filesystem::create_directory(dir / "open");
  ASSERT_EQ(mode_of(dir / "open"), 0755);
  ASSERT_TRUE(make_private_folder(dir / "open").has_value());
  EXPECT_EQ(mode_of(dir / "open"), 0700);

  write_test_file(dir / "file", "x");
  const auto in_the_way = make_private_folder(dir / "file");
  ASSERT_FALSE(in_the_way);
  EXPECT_EQ(in_the_way.error(), std::errc::not_a_directory);
}

TEST(PrivateFiles, FilesAreCreatedOrNarrowedTo0600KeepingTheirBytes) {
  const ScopedUmask umask(022);
  TempDir dir;
  ASSERT_TRUE(make_private_file(dir / "new.sqlite3").has_value());
  EXPECT_EQ(mode_of(dir / "new.sqlite3"), 0600);

  write_test_file(dir / "old.sqlite3", "rows");
  ASSERT_EQ(mode_of(dir / "old.sqlite3"), 0644);
  ASSERT_TRUE(make_private_file(dir / "old.sqlite3").has_value());
  EXPECT_EQ(mode_of(dir / "old.sqlite3"), 0600);
  EXPECT_EQ(read_test_file(dir / "old.sqlite3"), "rows");

  EXPECT_FALSE(make_private_file(dir / "missing" / "x"));
}

TEST(PrivateFiles, ReplacedFilesTakeTheModeGivenAlsoOverAnOldTemporary) {
  const ScopedUmask umask(022);
  TempDir dir;
  write_test_file(dir / "s.json.tmp", "left by a crash");
  ASSERT_OK(write_file_atomically_via(dir / "s.json", dir / "s.json.tmp", "{}", kPrivateFileMode));
  EXPECT_EQ(mode_of(dir / "s.json"), 0600);
  ASSERT_TRUE(replace_file(dir / "export.csv", "a", 0640).has_value());
  EXPECT_EQ(mode_of(dir / "export.csv"), 0640);
}

}  // namespace
}  // namespace parlowen
