// The server's private socket folder; see socket_folder.h.
#include "llm_server/socket_folder.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <utility>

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

// A folder we may make folders in and no other account can tamper with:
// ours or root's, and writable by no one else unless sticky.
bool trusted_base(const std::filesystem::path& path) {
  struct stat st {};
  if (!path.is_absolute() || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return false;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) return false;
  return ::access(path.c_str(), W_OK | X_OK) == 0;
}

// The socket's path must fit sun_path with its terminating NUL.
bool socket_fits(const std::filesystem::path& base) {
  const std::size_t length = base.string().size() + 1 + kFolderTemplate.size() + 1 + kSocketName.size();
  return length < sizeof(sockaddr_un{}.sun_path);
}

// Whether `folder` was left by a start that ended without removing it; see
// socket_folder.h.
bool left_behind(const std::filesystem::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  if (std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec) < kSettleTime)
    return false;
  const std::string socket_path = (folder / kSocketName).string();
  if (socket_path.size() >= sizeof(sockaddr_un{}.sun_path)) return false;
  const UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!probe) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socket_path.copy(address.sun_path, socket_path.size());
  if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return false;
  return errno == ECONNREFUSED || errno == ENOENT;
}

// Removes the folders in `base` that were left behind; a folder it cannot
// read or remove stays, quietly (the new folder does not depend on it).
void remove_left_behind(const std::filesystem::path& base) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(base, error), end; !error && it != end; it.increment(error)) {
    const std::filesystem::path folder = it->path();
    const std::string name = folder.filename().string();
    if (!name.starts_with(kFolderPrefix) || name.size() != kFolderTemplate.size() || !left_behind(folder)) continue;
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
}

}  // namespace

std::filesystem::path socket_base_folder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') {
    const std::filesystem::path base(runtime);
    if (trusted_base(base) && socket_fits(base)) return base;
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
