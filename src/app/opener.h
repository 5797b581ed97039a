#pragma once
// Starting other programs for the user: a file or link opened with its
// default application, or a named program with arguments. The started
// program is never waited for.
//
// Threads: any thread; each call returns as soon as the program is started.

#include <expected>
#include <string>
#include <vector>

namespace parlowen::app {

class Opener {
 public:
  virtual ~Opener() = default;
  // Opens a file path or a URL with the desktop's default handler. Fails with
  // the system's text when the opener cannot be started.
  [[nodiscard]] virtual std::expected<void, std::string> open(const std::string& target) = 0;
  // Starts `argv[0]` (looked up on PATH) with the rest as its arguments,
  // passed as they are (no shell). Fails when it cannot be started.
  [[nodiscard]] virtual std::expected<void, std::string> spawn(const std::vector<std::string>& argv) = 0;
};

}  // namespace parlowen::app
