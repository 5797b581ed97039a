#pragma once
// A loopback HTTP/1.1 server for download tests that answers with exactly the
// bytes a test scripts: any status line and headers, a body that may be cut
// off, or one sent slowly. One connection at a time, closed after each reply.
// It listens on 127.0.0.1 or, given a path, on a Unix socket there (as the
// program's own language-model server does). The handler gets the request's
// head and, after it, the body its Content-Length announces.
//
// Threads: the server thread accepts and answers; requests() may be read from
// the test thread. Locks: mutex_ guards requests_.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/unique_fd.h"

namespace parlowen::testing {

class RawHttpServer {
 public:
  struct Reply {
    std::string head;  // status line and header lines, each ending in "\r\n"
    std::string body;
    std::size_t cut_after = std::string::npos;  // close the connection after this many body bytes
    std::chrono::milliseconds chunk_delay{0};   // pause before each 1 KiB of body
  };
  using Handler = std::function<Reply(const std::string& request)>;  // head, then body

  explicit RawHttpServer(Handler handler) : handler_(std::move(handler)) {
    listen_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listen_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_.get(), 8) != 0 ||
        ::getsockname(listen_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("test server cannot listen");
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  // Listens on a new Unix socket at `socket`.
  RawHttpServer(Handler handler, const std::filesystem::path& socket) : handler_(std::move(handler)) {
    listen_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = socket.string();
    if (path.size() >= sizeof addr.sun_path) throw std::runtime_error("test socket path too long");
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (::bind(listen_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_.get(), 8) != 0)
      throw std::runtime_error("test server cannot listen");
    thread_ = std::thread([this] { run(); });
  }
  ~RawHttpServer() {
    stop_.store(true);
    thread_.join();
  }
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  [[nodiscard]] std::string url(std::string_view path = "/model.gguf") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  // Every request received so far (head, then body).
  [[nodiscard]] std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void run() {
    while (!stop_.load()) {
      pollfd p{listen_.get(), POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      UniqueFd conn{::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC)};
      if (!conn) continue;
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(conn.get(), buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
      }
      // The body the head announces, after it.
      const std::size_t body_at = head.find("\r\n\r\n");
      if (const auto length = head.find("Content-Length: "); body_at != std::string::npos && length < body_at) {
        const std::size_t want = body_at + 4 + std::stoull(head.substr(length + 16));
        while (head.size() < want) {
          const ssize_t n = ::recv(conn.get(), buf, std::min(sizeof buf, want - head.size()), 0);
          if (n <= 0) break;
          head.append(buf, static_cast<std::size_t>(n));
        }
      }
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(head);
      }
      const Reply reply = handler_(head);
      if (!send_all(conn.get(), reply.head + "Connection: close\r\n\r\n")) continue;
      const std::size_t end = std::min(reply.cut_after, reply.body.size());
      for (std::size_t at = 0; at < end && !stop_.load();) {
        const std::size_t piece = reply.chunk_delay.count() > 0 ? std::min<std::size_t>(1024, end - at) : end - at;
        if (reply.chunk_delay.count() > 0) std::this_thread::sleep_for(reply.chunk_delay);
        if (!send_all(conn.get(), std::string_view(reply.body).substr(at, piece))) break;
        at += piece;
      }
    }
  }

  static bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  Handler handler_;
  UniqueFd listen_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace parlowen::testing
