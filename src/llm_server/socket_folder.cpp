// The server's private socket folder; see socket_folder.h.
#include "llm_server/socket_folder.h"

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

namespace parlowen::llm_server {
namespace {

constexpr std::string_view kFallbackBase = "/tmp";
constexpr std::string_view kFolderTemplate = "parlowen-llm-XXXXXX";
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

}  // namespace

std::filesystem::path socket_base_folder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') {
    const std::filesystem::path base(runtime);
    if (trusted_base(base) && socket_fits(base)) return base;
  }
  return std::filesystem::path(kFallbackBase);
}

std::expected<SocketFolder, std::string> SocketFolder::create() {
  std::string path = (socket_base_folder() / kFolderTemplate).string();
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
