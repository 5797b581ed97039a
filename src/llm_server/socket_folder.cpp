// The server's private socket folder; see socket_folder.h.
#include "llm_server/socket_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "common/unique_fd.h"

namespace parlowen::llm_server {
namespace {

constexpr std::string_view kFallbackBase = "/tmp";
constexpr std::string_view kFolderPrefix = "parlowen-llm-";
constexpr std::string_view kFolderTemplate = "parlowen-llm-XXXXXX";
// How long a folder stays untouched before its missing or silent socket shows
// that its server is gone: a starting server binds well within it.
constexpr std::chrono::minutes kSettleTime{1};
constexpr std::string_view kSocketName = "llama.sock";

// A folder no other account can rename, replace or fill: ours or root's, not
// a link, and writable by no one else unless sticky (then others cannot
// rename or remove what is ours or root's in it).
bool safe_folder(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0;
}

// The folder at `path` (absolute) with every link resolved, when it and every
// folder above it are safe (a folder's owner or a writer of its parent could
// move it aside and put another in its place) and we may make folders in it.
std::optional<std::filesystem::path> trusted_base(const std::filesystem::path& path) {
  if (!path.is_absolute()) return std::nullopt;
  std::error_code error;
  const std::filesystem::path real = std::filesystem::canonical(path, error);
  if (error) return std::nullopt;
  for (std::filesystem::path folder = real;; folder = folder.parent_path()) {
    if (!safe_folder(folder)) return std::nullopt;
    if (folder == folder.root_path()) break;
  }
  if (::access(real.c_str(), W_OK | X_OK) != 0) return std::nullopt;
  return real;
}

// The socket's path must fit sun_path with its terminating NUL.
bool socket_fits(const std::filesystem::path& base) {
  const std::size_t length = base.string().size() + 1 + kFolderTemplate.size() + 1 + kSocketName.size();
  return length < sizeof(sockaddr_un{}.sun_path);
}

// Whether a server listens on the Unix socket at `path`, asked without
// waiting: a server whose queue of connections is full counts as listening.
bool listened_on(const std::string& path) {
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) return true;
  const UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!probe) return true;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, path.size());
  if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
  return errno != ECONNREFUSED;
}

// The names in the open folder `folder` other than "." and "..", or nullopt
// when it cannot be read.
std::optional<std::vector<std::string>> entries_of(int folder) {
  const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::nullopt;
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    ::close(copy);
    return std::nullopt;
  }
  std::vector<std::string> names;
  bool complete = true;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      complete = errno == 0;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  if (!complete) return std::nullopt;
  return names;
}

// Removes the folder `name` in the open folder `base` when a start that
// ended without removing it left it: see socket_folder.h. Nothing is
// followed through a link; a folder that gains an entry meanwhile stays.
void remove_if_left_behind(int base, const std::filesystem::path& base_path, const std::string& name) {
  struct stat st {};
  if (::fstatat(base, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
      st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0700)
    return;
  if (std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec) < kSettleTime)
    return;
  const UniqueFd folder(::openat(base, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat opened {};
  if (!folder || ::fstat(folder.get(), &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino)
    return;
  const auto names = entries_of(folder.get());
  if (!names || names->size() > 1) return;
  if (names->size() == 1) {
    const std::string& socket_name = names->front();
    struct stat socket {};
    if (socket_name != kSocketName || ::fstatat(folder.get(), socket_name.c_str(), &socket, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISSOCK(socket.st_mode) || socket.st_uid != ::geteuid())
      return;
    if (listened_on((base_path / name / socket_name).string())) return;
    if (::unlinkat(folder.get(), socket_name.c_str(), 0) != 0) return;
  }
  (void)::unlinkat(base, name.c_str(), AT_REMOVEDIR);
}

// Removes the folders in `base` that were left behind; a folder it cannot
// read or remove stays, quietly (the new folder does not depend on it).
void remove_left_behind(const std::filesystem::path& base) {
  const UniqueFd base_fd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!base_fd) return;
  const auto names = entries_of(base_fd.get());
  if (!names) return;
  for (const std::string& name : *names)
    if (name.starts_with(kFolderPrefix) && name.size() == kFolderTemplate.size())
      remove_if_left_behind(base_fd.get(), base, name);
}

}  // namespace

std::filesystem::path socket_base_folder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') {
    const auto base = trusted_base(runtime);
    if (base && socket_fits(*base)) return *base;
  }
  return std::filesystem::path(kFallbackBase);
}

std::expected<SocketFolder, std::string> SocketFolder::create() {
  const std::filesystem::path base = socket_base_folder();
  remove_left_behind(base);
  std::string path = (base / kFolderTemplate).string();
  if (::mkdtemp(path.data()) == nullptr) return std::unexpected(std::error_code(errno, std::generic_category()).message());
  return SocketFolder(std::filesystem::path(path));
}

SocketFolder::SocketFolder(SocketFolder&& o) noexcept : folder_(std::exchange(o.folder_, {})) {}

SocketFolder& SocketFolder::operator=(SocketFolder&& o) noexcept {
  if (this != &o) {
    remove();
    folder_ = std::exchange(o.folder_, {});
  }
  return *this;
}

SocketFolder::~SocketFolder() { remove(); }

std::filesystem::path SocketFolder::socket() const { return folder_.empty() ? folder_ : folder_ / kSocketName; }

void SocketFolder::remove() noexcept {
  if (folder_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
  folder_.clear();
}

}  // namespace parlowen::llm_server
