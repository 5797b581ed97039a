// A private mount namespace for the fault tests; see private_mounts.h.
#include "faults/private_mounts.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

namespace parlowen::testing {
namespace {

bool write_proc(const char* path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  out.flush();
  return static_cast<bool>(out);
}

// Runs before main, while the process has one thread: a namespace cannot be
// entered once threads share the file-system state.
bool enter_private_namespace() {
  if (::unshare(CLONE_NEWNS) != 0) {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    if (!write_proc("/proc/self/setgroups", "deny") ||
        !write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
      return false;
  }
  // Mounts made here must not reach the system's namespace.
  return ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

const bool g_private_namespace = enter_private_namespace();

}  // namespace

bool private_mounts_available() { return g_private_namespace; }

TmpfsMount::TmpfsMount(std::filesystem::path dir, std::uint64_t bytes) : dir_(std::move(dir)), bytes_(bytes) {
  if (!g_private_namespace) return;
  std::filesystem::create_directories(dir_);
  const std::string options = "size=" + std::to_string(bytes_) + ",mode=0755";
  mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

TmpfsMount::~TmpfsMount() {
  if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
}

bool TmpfsMount::set_read_only(bool read_only) {
  const std::string options = "size=" + std::to_string(bytes_) + ",mode=0755";
  const unsigned long flags = MS_REMOUNT | (read_only ? MS_RDONLY : 0);
  return mounted_ && ::mount("tmpfs", dir_.c_str(), "tmpfs", flags, options.c_str()) == 0;
}

void fill_disk(const std::filesystem::path& dir) {
  const int fd = ::open((dir / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // Large writes first, then single bytes for the last partial page.
  for (std::size_t piece : {std::size_t{1} << 16, std::size_t{1} << 10, std::size_t{1}}) {
    const std::vector<char> block(piece, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
  }
  ::close(fd);
}

}  // namespace parlowen::testing
