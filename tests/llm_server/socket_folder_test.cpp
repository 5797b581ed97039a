#include "llm_server/socket_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/test_dir.h"

namespace parlowen::llm_server {
namespace {

using parlowen::testing::ScopedEnv;
using parlowen::testing::TempDir;

std::filesystem::path folder_with_mode(const TempDir& dir, const char* name, mode_t mode) {
  const auto path = dir / name;
  std::filesystem::create_directory(path);
  ::chmod(path.c_str(), mode);
  return path;
}

TEST(SocketFolder, LiesInTheRuntimeFolderOnlyWhenNoOtherAccountCanTamperWithIt) {
  const TempDir dir;
  const auto private_dir = folder_with_mode(dir, "private", 0700);
  const auto others_write = folder_with_mode(dir, "others-write", 0777);
  const auto group_write = folder_with_mode(dir, "group-write", 0770);
  const auto sticky = folder_with_mode(dir, "sticky", 01777);
  const auto long_dir = dir / std::string(100, 'x');
  std::filesystem::create_directory(long_dir);
  struct Case {
    const char* name;
    std::optional<std::string> runtime_dir;
    std::filesystem::path want;
  };
  const Case cases[] = {
      {"unset", std::nullopt, "/tmp"},
      {"empty", "", "/tmp"},
      {"ours, private", private_dir.string(), private_dir},
      {"writable by others", others_write.string(), "/tmp"},
      {"writable by the group", group_write.string(), "/tmp"},
      {"writable by others but sticky", sticky.string(), sticky},
      {"missing", (dir / "missing").string(), "/tmp"},
      {"relative", "private", "/tmp"},
      {"too long for a socket's path", long_dir.string(), "/tmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime_dir);
    EXPECT_EQ(socket_base_folder(), c.want);
  }
}

TEST(SocketFolder, ARuntimeFolderOfAnotherAccountIsNotUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
  const TempDir dir;
  const auto theirs = folder_with_mode(dir, "theirs", 0700);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  const ScopedEnv runtime("XDG_RUNTIME_DIR", theirs.string());
  EXPECT_EQ(socket_base_folder(), "/tmp");
}

TEST(SocketFolder, IsAFreshPrivateFolderRemovedWithItsSocket) {
  const TempDir dir;
  const auto base = folder_with_mode(dir, "run", 0700);
  const ScopedEnv runtime("XDG_RUNTIME_DIR", base.string());
  const ::mode_t old_mask = ::umask(0);  // the folder's mode must not depend on the umask
  auto first = SocketFolder::create();
  auto second = SocketFolder::create();
  ::umask(old_mask);
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_NE(first->folder(), second->folder());
  EXPECT_EQ(first->folder().parent_path(), base);
  EXPECT_EQ(first->socket(), first->folder() / "llama.sock");
  struct stat st {};
  ASSERT_EQ(::stat(first->folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());

  parlowen::testing::write_test_file(first->socket(), "");  // as the server's bind leaves it
  const auto folder = first->folder();
  SocketFolder moved = std::move(*first);
  EXPECT_TRUE(first->folder().empty());  // the moved-from owner removes nothing
  EXPECT_TRUE(std::filesystem::exists(moved.socket()));
  moved = std::move(*second);
  EXPECT_FALSE(std::filesystem::exists(folder));
  const auto last = moved.folder();
  { const SocketFolder gone = std::move(moved); }
  EXPECT_FALSE(std::filesystem::exists(last));
}

}  // namespace
}  // namespace parlowen::llm_server
