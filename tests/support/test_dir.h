#pragma once
// Test helpers: fresh temporary folders, file writing, and capturing log lines.

#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/log.h"

namespace parlowen::testing {

// Creates a new empty folder under the system temporary folder.
[[nodiscard]] std::filesystem::path make_unique_test_dir();

// Number of entries directly inside `dir`.
[[nodiscard]] std::size_t count_entries(const std::filesystem::path& dir);

// Writes `bytes` to `path`, creating parent folders. Fails the test on error.
void write_test_file(const std::filesystem::path& path, std::string_view bytes);
// Reads a whole file; "" when it cannot be read.
[[nodiscard]] std::string read_test_file(const std::filesystem::path& path);

// A temporary folder removed when the object dies.
class TempDir {
 public:
  TempDir() : path_(make_unique_test_dir()) {}
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The permission bits of `path` (links followed); -1 when it cannot be read.
[[nodiscard]] int mode_of(const std::filesystem::path& path);

// Sets the process's file-creation mask while alive: tests of file modes run
// under 022, the usual default, where a file created without care is 0644.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  const mode_t previous_;
};

// Captures every logged line while alive.
class LogCapture {
 public:
  LogCapture() {
    previous_ = set_log_sink([this](std::string_view l) { lines_.emplace_back(l); });
  }
  ~LogCapture() { set_log_sink(std::move(previous_)); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  // Lines logged so far (the sink runs under the log's lock, so read after the
  // logging threads have finished).
  [[nodiscard]] std::vector<std::string> lines() const { return lines_; }
  [[nodiscard]] bool contains(std::string_view needle) const {
    for (const auto& l : lines_)
      if (l.find(needle) != std::string::npos) return true;
    return false;
  }

 private:
  LogSink previous_;
  std::vector<std::string> lines_;
};

}  // namespace parlowen::testing
