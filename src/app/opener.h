#pragma once
// Starting other programs for the user: a file or link opened with its
// default application, or a named program with arguments. A started program
// that ends at once with a failure (xdg-open without an application for the
// file, say) is a failed start: each call waits a few seconds for the
// program's exit status, and one still running then counts as started.
//
// Threads: any thread but the shell's event loop, which must not wait.

#include <expected>
#include <string>
#include <vector>

namespace parlowen::app {

class Opener {
 public:
  virtual ~Opener() = default;
  // Opens a file path or a URL with the desktop's default handler. Fails with
  // the system's text when the opener cannot be started, or with its exit
  // status when it fails.
  [[nodiscard]] virtual std::expected<void, std::string> open(const std::string& target) = 0;
  // Starts `argv[0]` (looked up on PATH) with the rest as its arguments,
  // passed as they are (no shell). Fails when it cannot be started or ends
  // at once with a failure.
  [[nodiscard]] virtual std::expected<void, std::string> spawn(const std::vector<std::string>& argv) = 0;
};

}  // namespace parlowen::app
