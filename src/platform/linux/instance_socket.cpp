// The hand-over socket of a second start; see instance_socket.h.
#include "platform/linux/instance_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>

namespace parlowen::platform_linux {
namespace {

// A peer that stops mid-message is dropped after this long.
constexpr int kPeerTimeoutMs = 2000;

std::string system_error_text(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

// sun_path must also hold the closing NUL, so a path as long as the array is refused: with Linux's
// 108 bytes, 107 characters fit.
std::expected<sockaddr_un, std::string> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof(address.sun_path))
    return std::unexpected("the socket path is too long: " + path.string());
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  return address;
}

// Reads exactly `size` bytes, waiting at most kPeerTimeoutMs for each part.
bool read_exactly(int fd, char* data, std::size_t size) {
  while (size > 0) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, kPeerTimeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = ::read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Passes on what arrives on `fd` until the peer closes it, an error, or
// kAnswerLimitMs.
void pass_on_answer(int fd, const std::function<void(std::string_view)>& heard) {
  // Fixed once for the whole answer: after 20 s of lines the next poll waits at most 40,000 ms.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerLimitMs);
  char buffer[4096];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    // A piece ends where a read ended, so a line can be split over two calls. The view points into
    // buffer, which the next read overwrites, so heard must copy what it keeps.
    heard(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
}

// Sends all of `bytes`; a peer that went away is a failure, not a SIGPIPE.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A cwd of /tmp with arguments p and -x gives a body of 5 + 2 + 3 = 10 bytes, and a message of 14
// with the length.
std::string encode(const Handover& handover) {
  std::string body = handover.cwd + '\0';
  for (const std::string& arg : handover.args) body += arg + '\0';
  const auto length = static_cast<std::uint32_t>(body.size());
  return std::string(reinterpret_cast<const char*>(&length), sizeof length) + body;
}

// Takes the body without its length. An empty body and a last part without its NUL are refused; a
// lone NUL is an empty folder with no arguments, hence the flag instead of a test for an empty
// cwd.
std::optional<Handover> decode(std::string_view body) {
  Handover handover;
  bool first = true;
  while (!body.empty()) {
    const std::size_t end = body.find('\0');
    if (end == std::string_view::npos) return std::nullopt;
    std::string part(body.substr(0, end));
    if (first)
      handover.cwd = std::move(part);
    else
      handover.args.push_back(std::move(part));
    first = false;
    body.remove_prefix(end + 1);
  }
  if (first) return std::nullopt;
  return handover;
}

// The answer to one second start: its connection, closed when let go. The
// start first hears the byte that says it was taken (acknowledge, once the
// receiver has it); lines said before that wait for it.
class PeerReply final : public app::SecondStartReply {
 public:
  explicit PeerReply(UniqueFd peer) : peer_(std::move(peer)) {}

  void say(std::string_view line) override {
    // Held across the send too, so lines from different threads neither mix nor overtake the
    // acknowledgement.
    std::lock_guard lock(mutex_);
    if (!acknowledged_) {
      early_ += line;
      early_ += '\n';
      return;
    }
    (void)send_all(peer_.get(), std::string(line) + '\n');  // a start that went away hears nothing
  }

  // Setting the flag and sending share one lock hold, so no line can reach the start before the
  // byte. With the line "a" said early, "ka" and a newline go out: hand_over reads the k,
  // pass_on_answer the rest.
  void acknowledge() {
    std::lock_guard lock(mutex_);
    acknowledged_ = true;
    (void)send_all(peer_.get(), "k" + early_);
    early_.clear();
  }

 private:
  std::mutex mutex_;
  UniqueFd peer_;              // written under mutex_
  bool acknowledged_ = false;  // under mutex_
  std::string early_;          // under mutex_: lines said before the acknowledgement
};

}  // namespace

InstanceListener::InstanceListener(std::filesystem::path path, UniqueFd fd, Receiver receiver)
    : path_(std::move(path)), fd_(std::move(fd)), receiver_(std::move(receiver)) {
  // Started last, because serve uses fd_ and receiver_ at once.
  thread_ = std::thread([this] { serve(); });
}

// The join also waits for a receiver call in progress, and fd_ is closed only after it, with the
// members. Must not run on the listener's own thread, which cannot join itself.
InstanceListener::~InstanceListener() {
  ::shutdown(fd_.get(), SHUT_RDWR);  // ends the accept
  if (thread_.joinable()) thread_.join();
  ::unlink(path_.c_str());
}

std::expected<std::unique_ptr<InstanceListener>, std::string> InstanceListener::listen(
    const std::filesystem::path& path, Receiver receiver) {
  const auto address = socket_address(path);
  if (!address) return std::unexpected(address.error());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected(system_error_text("socket"));
  ::unlink(path.c_str());
  // bind fails when the path already exists, hence the unlink before it, whose result is ignored
  // because a missing file is fine.
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
    return std::unexpected(system_error_text(path.string()));
  if (::listen(fd.get(), 8) != 0) return std::unexpected(system_error_text("listen"));
  return std::unique_ptr<InstanceListener>(new InstanceListener(path, std::move(fd), std::move(receiver)));
}

// Peers are served one at a time, so a slow receiver delays the starts queued behind it. A
// continue after the accept closes that peer's connection, and its hand_over fails.
void InstanceListener::serve() {
  for (;;) {
    UniqueFd peer(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!peer) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // shut down
    }
    // The kernel records these credentials at connect, so the user is known before any byte of the
    // message is read.
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || credentials.uid != ::geteuid())
      continue;
    std::uint32_t length = 0;
    if (!read_exactly(peer.get(), reinterpret_cast<char*>(&length), sizeof length) || length > kMaxHandoverBytes)
      continue;
    std::string body(length, '\0');
    if (!read_exactly(peer.get(), body.data(), body.size())) continue;
    auto handover = decode(body);
    if (!handover) continue;
    // The start is answered once the receiver has it, so hand_over returns
    // only after the hand-over was taken.
    const auto reply = std::make_shared<PeerReply>(std::move(peer));
    // The receiver may keep the reply to say more later. If it keeps none, the connection closes
    // when this iteration ends, and the second start stops listening.
    receiver_(std::move(*handover), reply);
    reply->acknowledge();
  }
}

std::expected<void, std::string> hand_over(const std::filesystem::path& path, const Handover& handover,
                                           int patience_ms, const std::function<void(std::string_view)>& heard) {
  const std::string message = encode(handover);
  // Counts the body alone, as serve does: a body of 65,536 bytes passes although the message has
  // 65,540.
  if (message.size() - sizeof(std::uint32_t) > kMaxHandoverBytes)
    return std::unexpected(std::string("the arguments are too long to hand over"));
  const auto address = socket_address(path);
  if (!address) return std::unexpected(address.error());

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(patience_ms);
  std::string failure;
  for (;;) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::unexpected(system_error_text("socket"));
    // Only a failed connect is retried, each time on a new socket. Once connected, a failure is
    // final, since another attempt could hand the same start over twice.
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) {
      char answer = 0;
      if (!send_all(fd.get(), message)) return std::unexpected(system_error_text(path.string()));
      // The byte comes only after the receiver has returned, and this waits kPeerTimeoutMs for it,
      // so a receiver must return within 2 seconds.
      if (!read_exactly(fd.get(), &answer, 1)) return std::unexpected(path.string() + ": no answer");
      if (heard) pass_on_answer(fd.get(), heard);
      return {};
    }
    // Taken before the pause and before fd closes, since both can change errno.
    failure = system_error_text(path.string());
    // Tested after the attempt, so even a patience of 0 tries once.
    if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(failure);
    ::usleep(50'000);
  }
}

}  // namespace parlowen::platform_linux
