#include "llm_server/socket_folder.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "common/unique_fd.h"
#include "support/scoped_env.h"
#include "support/test_dir.h"

namespace parlowen::llm_server {
namespace {

using parlowen::testing::ScopedEnv;
using parlowen::testing::TempDir;
using parlowen::UniqueFd;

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

// A Unix socket bound at `path`; listening when `listen` is set, else closed
// at once, leaving the file a killed server leaves.
UniqueFd bound_socket(const std::filesystem::path& path, bool listening) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.string().copy(address.sun_path, sizeof address.sun_path - 1);
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
  if (listening) {
    EXPECT_EQ(::listen(fd.get(), 1), 0);
  }
  return listening ? std::move(fd) : UniqueFd();
}

void age(const std::filesystem::path& path, std::chrono::seconds by) {
  const timespec then{::time(nullptr) - by.count(), 0};
  const timespec times[2] = {then, then};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Folders a killed program left go at the next start; a live server's, a
// starting server's and anything not ours stay.
TEST(SocketFolder, AFolderLeftByAKilledProgramIsRemovedAtTheNextStart) {
  const TempDir dir;
  const auto base = folder_with_mode(dir, "run", 0700);
  const auto elsewhere = folder_with_mode(dir, "elsewhere", 0700);
  const ScopedEnv runtime("XDG_RUNTIME_DIR", base.string());
  constexpr std::chrono::seconds kOld{120};
  struct Case {
    const char* name;
    const char* folder;
    enum { DeadSocket, LiveSocket, NoSocket } socket;
    std::chrono::seconds age;
    bool removed;
  };
  const Case cases[] = {
      {"killed server", "parlowen-llm-dead01", Case::DeadSocket, kOld, true},
      {"killed before the server bound", "parlowen-llm-empty1", Case::NoSocket, kOld, true},
      {"live server", "parlowen-llm-live01", Case::LiveSocket, kOld, false},
      {"server starting now", "parlowen-llm-new001", Case::DeadSocket, std::chrono::seconds(0), false},
      {"another name", "parlowen-llm-dead01-mine", Case::DeadSocket, kOld, false},
      {"another program's", "other-llm-dead01", Case::DeadSocket, kOld, false},
  };
  std::vector<UniqueFd> listening;
  for (const Case& c : cases) {
    const auto folder = folder_with_mode(dir, ("run/" + std::string(c.folder)).c_str(), 0700);
    if (c.socket != Case::NoSocket) listening.push_back(bound_socket(folder / "llama.sock", c.socket == Case::LiveSocket));
    age(folder, c.age);
  }
  // A link with our name to a dead folder elsewhere: neither is touched.
  (void)bound_socket(elsewhere / "llama.sock", false);
  age(elsewhere, kOld);
  std::filesystem::create_directory_symlink(elsewhere, base / "parlowen-llm-link01");
  age(base / "parlowen-llm-link01", kOld);

  auto made = SocketFolder::create();
  ASSERT_TRUE(made.has_value()) << made.error();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(std::filesystem::exists(base / c.folder), !c.removed);
  }
  EXPECT_TRUE(std::filesystem::is_symlink(base / "parlowen-llm-link01"));
  EXPECT_TRUE(std::filesystem::exists(elsewhere / "llama.sock"));
  EXPECT_TRUE(std::filesystem::exists(made->folder()));
}

}  // namespace
}  // namespace parlowen::llm_server
