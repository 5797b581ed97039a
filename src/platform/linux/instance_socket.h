#pragma once
// A second start handed over to the running program without a session bus:
// the running program listens on a Unix socket beside its single-instance
// lock file; a second start connects, sends its working folder and its
// arguments, and ends once the running program has taken them.
//
// Wire format: a 4-byte length in host order, then that many bytes: the
// working folder and each argument, each followed by a NUL byte. At most
// kMaxHandoverBytes. The listener answers one byte once it has the
// hand-over, then the lines the running program has for the second start
// (app::SecondStartReply), and closes the connection once it is done with
// the start. Only a peer of the listener's own user is heard.
//
// Threads: InstanceListener accepts on a thread of its own and calls its
// receiver there; the destructor stops and joins that thread. The reply may
// be used and let go on any thread.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <string_view>

#include "app/second_start_reply.h"
#include "common/unique_fd.h"

namespace parlowen::platform_linux {

inline constexpr std::size_t kMaxHandoverBytes = 64 * 1024;

// One second start: its arguments (the program path first) and working folder.
struct Handover {
  std::vector<std::string> args;
  std::string cwd;
};

class InstanceListener {
 public:
  // The reply reaches the second start until the receiver lets go of it.
  using Receiver = std::function<void(Handover, std::shared_ptr<app::SecondStartReply>)>;

  // Listens at `path`, replacing a socket left there by an ended program (the
  // caller holds the single-instance lock, so no other program listens there).
  [[nodiscard]] static std::expected<std::unique_ptr<InstanceListener>, std::string> listen(
      const std::filesystem::path& path, Receiver receiver);
  ~InstanceListener();

  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;

 private:
  InstanceListener(std::filesystem::path path, UniqueFd fd, Receiver receiver);
  void serve();

  const std::filesystem::path path_;
  UniqueFd fd_;
  const Receiver receiver_;
  std::thread thread_;
};

// Hands `handover` to the program listening at `path`, trying for up to
// `patience_ms` while the running program may not listen yet. Fails with
// the reason when no program took it. With `heard`, then passes on what the
// running program answers, piece by piece, until it closes the connection
// (at most kAnswerLimitMs).
inline constexpr int kAnswerLimitMs = 60'000;
[[nodiscard]] std::expected<void, std::string> hand_over(
    const std::filesystem::path& path, const Handover& handover, int patience_ms = 5000,
    const std::function<void(std::string_view)>& heard = {});

}  // namespace parlowen::platform_linux
