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

// Another account could move a folder of its own, or anything in one, aside
// and put a folder of its making in its place.
TEST(SocketFolder, ARuntimeFolderAnotherAccountCanMoveIsNotUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
  const TempDir dir;
  const auto theirs = folder_with_mode(dir, "theirs", 0700);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  const auto above = folder_with_mode(dir, "above", 0755);
  ASSERT_EQ(::chown(above.c_str(), 65534, 65534), 0);
  const auto inside = folder_with_mode(dir, "above/run", 0700);
  const auto open_above = folder_with_mode(dir, "open", 0777);
  const auto inside_open = folder_with_mode(dir, "open/run", 0700);
  const auto ours = folder_with_mode(dir, "ours", 0700);
  std::filesystem::create_directory_symlink(inside, dir / "link");
  struct Case {
    const char* name;
    std::filesystem::path runtime_dir;
    std::filesystem::path want;
  };
  const Case cases[] = {
      {"runtime folder of another account", theirs, "/tmp"},
      {"runtime folder inside another account's folder", inside, "/tmp"},
      {"runtime folder inside a folder open to others", inside_open, "/tmp"},
      {"a link to a runtime folder inside another account's folder", dir / "link", "/tmp"},
      {"ours all the way up", ours, ours},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime_dir.string());
    EXPECT_EQ(socket_base_folder(), c.want);
  }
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

// Fills the queue of connections of the listening socket at `path` (bound
// with a queue of one); the connections stay in `keep`.
void fill_queue(const std::filesystem::path& path, std::vector<UniqueFd>& keep) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.string().copy(address.sun_path, sizeof address.sun_path - 1);
  for (int i = 0; i < 64; ++i) {
    UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      EXPECT_EQ(errno, EAGAIN) << path;
      return;
    }
    keep.push_back(std::move(client));
  }
  ADD_FAILURE() << "the queue of " << path << " never filled";
}

void age(const std::filesystem::path& path, std::chrono::seconds by) {
  const timespec then{::time(nullptr) - by.count(), 0};
  const timespec times[2] = {then, then};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Folders a killed program left go at the next start; a live server's (also
// one too busy to accept), a starting server's and anything not ours, or not
// only ours, stay.
TEST(SocketFolder, AFolderLeftByAKilledProgramIsRemovedAtTheNextStart) {
  const TempDir dir;
  const auto base = folder_with_mode(dir, "run", 0700);
  const auto elsewhere = folder_with_mode(dir, "elsewhere", 0700);
  const ScopedEnv runtime("XDG_RUNTIME_DIR", base.string());
  constexpr std::chrono::seconds kOld{120};
  struct Case {
    const char* name;
    const char* folder;
    enum { DeadSocket, LiveSocket, FullQueue, NoSocket, RegularFile, DeadSocketAndFile, FileAsSocket } socket;
    std::chrono::seconds age;
    bool removed;
    mode_t mode = 0700;
    bool theirs = false;  // given to nobody
  };
  const Case cases[] = {
      {"killed server", "parlowen-llm-dead01", Case::DeadSocket, kOld, true},
      {"killed before the server bound", "parlowen-llm-empty1", Case::NoSocket, kOld, true},
      {"live server", "parlowen-llm-live01", Case::LiveSocket, kOld, false},
      {"server starting now", "parlowen-llm-new001", Case::DeadSocket, std::chrono::seconds(0), false},
      {"another name", "parlowen-llm-dead01-mine", Case::DeadSocket, kOld, false},
      {"another program's", "other-llm-dead01", Case::DeadSocket, kOld, false},
      {"our name, holding a regular file", "parlowen-llm-notes1", Case::RegularFile, kOld, false},
      {"our name, a dead socket and a regular file", "parlowen-llm-both01", Case::DeadSocketAndFile, kOld, false},
      {"our name, a regular file named like the socket", "parlowen-llm-file01", Case::FileAsSocket, kOld, false},
      {"our name, open to others", "parlowen-llm-open01", Case::DeadSocket, kOld, false, 0755},
      {"server with a full queue", "parlowen-llm-full01", Case::FullQueue, kOld, false},
      {"another account's folder", "parlowen-llm-their1", Case::DeadSocket, kOld, false, 0700, true},
  };
  const bool as_root = ::geteuid() == 0;  // else another account's folder cannot be made
  std::vector<UniqueFd> listening;
  for (const Case& c : cases) {
    if (c.theirs && !as_root) continue;
    const auto folder = folder_with_mode(dir, ("run/" + std::string(c.folder)).c_str(), c.mode);
    switch (c.socket) {
      case Case::DeadSocket:
      case Case::LiveSocket: listening.push_back(bound_socket(folder / "llama.sock", c.socket == Case::LiveSocket)); break;
      case Case::FullQueue:
        listening.push_back(bound_socket(folder / "llama.sock", true));
        fill_queue(folder / "llama.sock", listening);
        break;
      case Case::DeadSocketAndFile:
        (void)bound_socket(folder / "llama.sock", false);
        parlowen::testing::write_test_file(folder / "notes.txt", "mine");
        break;
      case Case::RegularFile: parlowen::testing::write_test_file(folder / "notes.txt", "mine"); break;
      case Case::FileAsSocket: parlowen::testing::write_test_file(folder / "llama.sock", "mine"); break;
      case Case::NoSocket: break;
    }
    if (c.theirs) {
      ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
      ASSERT_EQ(::lchown((folder / "llama.sock").c_str(), 65534, 65534), 0);
    }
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
    if (c.theirs && !as_root) continue;
    SCOPED_TRACE(c.name);
    EXPECT_EQ(std::filesystem::exists(base / c.folder), !c.removed);
    const bool notes = c.socket == Case::RegularFile || c.socket == Case::DeadSocketAndFile;
    EXPECT_EQ(std::filesystem::exists(base / c.folder / "notes.txt"), notes);
  }
  EXPECT_TRUE(std::filesystem::is_symlink(base / "parlowen-llm-link01"));
  EXPECT_TRUE(std::filesystem::exists(elsewhere / "llama.sock"));
  EXPECT_TRUE(std::filesystem::exists(made->folder()));
}

}  // namespace
}  // namespace parlowen::llm_server
