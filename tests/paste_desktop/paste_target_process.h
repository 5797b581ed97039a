#pragma once
// Starts the paste target program (paste_target.cpp) and talks to it
// through its output folder; ends it by its process id. Shared by the
// desktop tests and the paste benchmark.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace parlowen::testing {

inline std::string read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class PasteTargetProcess {
 public:
  // Starts `program` in `mode` ("entry" or "webkit"), with `clipboard`
  // (TARGET=FILE pairs, or a bare TARGET that is listed but refused) to put on the clipboard, and waits up to 20 s for its
  // window to be mapped with the field focused. window() is 0 when it failed.
  PasteTargetProcess(const std::string& program, const std::string& mode, const std::filesystem::path& out,
                     const std::vector<std::string>& clipboard)
      : out_(out) {
    std::filesystem::create_directories(out_);
    std::vector<std::string> args{program, mode, out_.string()};
    args.insert(args.end(), clipboard.begin(), clipboard.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
      const std::string id = read_whole_file(out_ / "window");
      if (!id.empty()) {
        window_ = std::stoull(id);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~PasteTargetProcess() { stop(); }
  PasteTargetProcess(const PasteTargetProcess&) = delete;
  PasteTargetProcess& operator=(const PasteTargetProcess&) = delete;

  [[nodiscard]] std::uint64_t window() const { return window_; }
  // The field's whole text as the program last reported it.
  [[nodiscard]] std::string text() const { return read_whole_file(out_ / "text"); }

  // Ends the program with `signal`: SIGTERM lets it close its window,
  // SIGKILL makes the window vanish at once.
  void stop(int signal = SIGTERM) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  std::filesystem::path out_;
  pid_t pid_ = -1;
  std::uint64_t window_ = 0;
};

// `xclip -selection clipboard -o -t TARGET`: the clipboard's `target` as an
// independent program reads it; nullopt when xclip fails.
inline std::optional<std::string> read_clipboard_with_xclip(const std::string& target) {
  const std::string command = "xclip -selection clipboard -o -t '" + target + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) bytes.append(buffer, n);
  if (::pclose(pipe) != 0) return std::nullopt;
  return bytes;
}

}  // namespace parlowen::testing
