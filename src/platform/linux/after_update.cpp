// The start of a version that an update installed; see after_update.h.
#include "platform/linux/after_update.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>

namespace parlowen::platform_linux {

namespace {

// Removes "<option> <number>" from `args` and answers the number when it is
// a decimal number of at least `least` (the option is removed either way).
std::optional<int> take_number_option(std::vector<std::string>& args, std::string_view option, int least) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] != option) continue;
    std::optional<int> number;
    if (i + 1 < args.size()) {
      const std::string& text = args[i + 1];
      int value = 0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (error == std::errc() && end == text.data() + text.size() && value >= least && text.front() != '+')
        number = value;
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
    } else {
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return number;
  }
  return std::nullopt;
}

}  // namespace

std::optional<int> take_after_update_pid(std::vector<std::string>& args) {
  return take_number_option(args, "--after-update", 1);
}

UpdateConfirmation UpdateConfirmation::take(std::vector<std::string>& args) {
  const auto fd = take_number_option(args, "--update-confirm-fd", 3);
  if (!fd || ::fcntl(*fd, F_SETFD, FD_CLOEXEC) != 0) return UpdateConfirmation(UniqueFd{});
  return UpdateConfirmation(UniqueFd{*fd});
}

void UpdateConfirmation::confirm() {
  if (!fd_) return;
  // A watcher that is gone must not end this program with SIGPIPE.
  const char up = '1';
  while (::send(fd_.get(), &up, 1, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
  fd_.reset();
}

}  // namespace parlowen::platform_linux
