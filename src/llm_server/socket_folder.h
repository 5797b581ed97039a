#pragma once
// The private place where one start of llama-server listens: a fresh folder
// of this user's alone (mode 0700, made with mkdtemp) holding the server's
// Unix socket "llama.sock". No other account can connect to the socket, bind
// its path before the server does, or replace the folder.
//
// The folder lies in $XDG_RUNTIME_DIR when no other account can move it or
// anything above it: the runtime folder and every folder up to "/" belong to
// this user or root and none is writable by others (unless sticky). Otherwise
// it lies in /tmp, whose sticky bit keeps others from renaming or removing our
// folder. Either way the socket's path must fit a sockaddr_un, else /tmp is used.
//
// A folder left by a start that could not remove it (the program was killed)
// is removed by the next create(): one of this user's with mode 0700, matching
// our name, holding nothing but a socket "llama.sock" of this user's that no
// one listens on (or nothing at all), and unchanged for a minute, so a server
// starting meanwhile keeps its own. Nothing is followed through a link, and
// the probe of the socket never waits for its server.
//
// Threads: any; a SocketFolder is owned by one thread at a time.

#include <expected>
#include <filesystem>
#include <string>

namespace parlowen::llm_server {

class SocketFolder {
 public:
  // An empty owner: nothing to remove.
  SocketFolder() = default;
  // Removes stale folders (above), then makes a new folder; fails with the
  // system's message.
  [[nodiscard]] static std::expected<SocketFolder, std::string> create();

  SocketFolder(SocketFolder&& o) noexcept;
  SocketFolder& operator=(SocketFolder&& o) noexcept;
  SocketFolder(const SocketFolder&) = delete;
  SocketFolder& operator=(const SocketFolder&) = delete;
  // Removes the folder with the socket in it.
  ~SocketFolder();

  // "{folder}/llama.sock"; the server creates it. Empty for an empty owner.
  [[nodiscard]] std::filesystem::path socket() const;
  [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }

 private:
  explicit SocketFolder(std::filesystem::path folder) : folder_(std::move(folder)) {}
  void remove() noexcept;
  std::filesystem::path folder_;
};

// Where SocketFolder::create makes its folders (see above).
[[nodiscard]] std::filesystem::path socket_base_folder();

}  // namespace parlowen::llm_server
