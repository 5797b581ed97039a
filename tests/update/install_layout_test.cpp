// The install layout read from the executable's path: only
// <...>/lib/parlowen/<running version>/bin/parlowen with no folder in place
// of the link "current" is a layout an update may write into.

#include "update/install_layout.h"

#include <gtest/gtest.h>

#include "support/expected.h"
#include "support/test_dir.h"

namespace parlowen::update {
namespace {

namespace fs = std::filesystem;

TEST(InstallLayout, OnlyTheInstalledProgramHasALayout) {
  const testing::TempDir dir;
  const fs::path root = dir.path() / "home/.local/lib/parlowen";
  fs::create_directories(root / "1.3.0/bin");
  fs::create_directory_symlink("1.3.0", root / "current");

  auto layout = install_layout_of(root / "1.3.0/bin/parlowen", "1.3.0");
  ASSERT_OK(layout);
  EXPECT_EQ(layout->root, root);
  EXPECT_EQ(layout->running_version, "1.3.0");
  EXPECT_EQ(layout->executable, "bin/parlowen");

  struct Case {
    fs::path executable;
    LayoutError want;
  };
  const Case cases[] = {
      {"parlowen", LayoutError::NoExecutable},
      {dir.path() / "build/ci/parlowen", LayoutError::NotInstalled},
      {"/usr/bin/parlowen", LayoutError::NotInstalled},
      {dir.path() / "home/.local/bin/parlowen", LayoutError::NotInstalled},
      {dir.path() / "home/.local/share/parlowen/1.3.0/bin/parlowen", LayoutError::NotInstalled},
      {root / "1.3.0/bin/parlowen-old", LayoutError::NotInstalled},
      {root / "1.2.0/bin/parlowen", LayoutError::VersionFolder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.executable);
    EXPECT_ERROR(install_layout_of(c.executable, "1.3.0"), c.want);
  }

  fs::remove(root / "current");
  EXPECT_OK(install_layout_of(root / "1.3.0/bin/parlowen", "1.3.0"));  // an update creates a missing link
  fs::create_directory(root / "current");
  EXPECT_ERROR(install_layout_of(root / "1.3.0/bin/parlowen", "1.3.0"), LayoutError::CurrentNotLink);
}

}  // namespace
}  // namespace parlowen::update
