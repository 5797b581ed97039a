// How often the real program wakes while it sits in the tray with its window
// closed. Starts it beside a stand-in panel, waits until its models are
// loaded and its main window is up, closes the window as a user does, lets
// the program settle, then counts the context switches of every thread of
// its process tree (the program and the web engine's processes) over SECONDS.
// A sleeping thread switches once each time it wakes, so the switches per
// second are the tree's wakes per second. Prints them per process, per
// thread name and in total, with the threads that came or went meanwhile.
//
// Usage, on a desktop session (tests/desktop/session.sh):
//   bench_idle_probe PROGRAM SECONDS [SETTLE_SECONDS]
// PROGRAM is the parlowen executable beside resources with speech models
// (bench/program/idle_bench.sh installs a release build and runs this).
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "desktop/program_desktop.h"
#include "desktop/test_display.h"
#include "support/test_dir.h"
#include "support/thread_status.h"

// After the test headers: Xlib's macros would break gtest's.
#include "program/program_watch.h"

namespace parlowen::bench {
namespace {

using namespace std::chrono_literals;
using testing::Program;

std::string first_line(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// `pid` and every process below it.
std::vector<pid_t> process_tree(pid_t pid) {
  std::multimap<pid_t, pid_t> children;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; })) continue;
    // ppid is the second field after the name, which may hold spaces.
    const std::string stat = first_line(entry.path() / "stat");
    const std::size_t end = stat.rfind(')');
    if (end == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(stat.c_str() + end + 1, " %c %d", &state, &parent) == 2)
      children.emplace(parent, static_cast<pid_t>(std::stol(name)));
  }
  std::vector<pid_t> tree{pid};
  for (std::size_t i = 0; i < tree.size(); ++i)
    for (auto [it, last] = children.equal_range(tree[i]); it != last; ++it) tree.push_back(it->second);
  return tree;
}

struct ThreadSample {
  pid_t pid = 0;
  std::string process;  // the process's name
  std::string thread;   // the thread's name
  long switches = 0;    // voluntary and involuntary context switches so far
};

// Every thread of the tree under `pid`, by thread id.
std::map<pid_t, ThreadSample> sample(pid_t pid) {
  std::map<pid_t, ThreadSample> threads;
  for (const pid_t process : process_tree(pid)) {
    const std::filesystem::path dir = "/proc/" + std::to_string(process);
    const std::string name = first_line(dir / "comm");
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(dir / "task", ec)) {
      const long switches = testing::context_switches(task.path());
      if (switches < 0) continue;  // ending
      threads[static_cast<pid_t>(std::stol(task.path().filename().string()))] =
          ThreadSample{process, name, first_line(task.path() / "comm"), switches};
    }
  }
  return threads;
}

// Each thread's wakes over the window, with the switches it had when first
// seen taken off (a thread that started meanwhile counts all of its own).
// Watched every 100 ms, so a thread that ends meanwhile keeps what it had at
// the last look.
struct Watched {
  std::map<pid_t, ThreadSample> woke;
  std::size_t came = 0, went = 0, at_end = 0;
  double seconds = 0;
};

Watched watch(pid_t pid, std::chrono::seconds length) {
  const std::map<pid_t, ThreadSample> first = sample(pid);
  std::map<pid_t, ThreadSample> last = first;
  std::map<pid_t, ThreadSample> now;
  const auto from = Clock::now();
  while (Clock::now() - from < length) {
    std::this_thread::sleep_for(100ms);
    now = sample(pid);
    for (const auto& [tid, s] : now) last[tid] = s;
  }
  Watched w;
  w.seconds = std::chrono::duration<double>(Clock::now() - from).count();
  w.at_end = now.size();
  for (auto [tid, s] : last) {
    const auto was = first.find(tid);
    if (was != first.end())
      s.switches -= was->second.switches;
    else
      ++w.came;
    if (!now.contains(tid)) ++w.went;
    w.woke[tid] = std::move(s);
  }
  return w;
}

// Wakes per second summed by `key_of`, most first.
template <typename Key, typename KeyOf>
std::vector<std::pair<double, Key>> rates(const Watched& w, KeyOf key_of) {
  std::map<Key, long> sums;
  for (const auto& [tid, s] : w.woke) sums[key_of(tid, s)] += s.switches;
  std::vector<std::pair<double, Key>> out;
  for (const auto& [key, sum] : sums) out.emplace_back(static_cast<double>(sum) / w.seconds, key);
  std::ranges::sort(out, std::greater{});
  return out;
}

int run(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PROGRAM SECONDS [SETTLE_SECONDS]\n", argv[0]);
    return 2;
  }
  if (std::getenv("PARLOWEN_DESKTOP_SESSION") == nullptr) {
    std::fputs("run inside tests/desktop/session.sh\n", stderr);
    return 77;
  }
  const int seconds = std::max(1, std::atoi(argv[2]));
  // Past the pools' idle limit, so threads started for the start-up's work
  // have left, and past the garbage collection the web process runs some
  // half a minute after its page is hidden.
  const int settle = argc > 3 ? std::max(0, std::atoi(argv[3])) : 60;
  Screen screen;
  if (!screen.open()) return 2;
  testing::TempDir home;
  const auto trace = home.path() / "trace.txt";
  ::setenv("PARLOWEN_TRACE", trace.c_str(), 1);
  Timeline timeline(trace);

  testing::TrayPanel panel;  // the tray the window closes into
  Program program(argv[1], home.path() / "start");
  const auto started = Clock::now();
  program.start();
  Window main = 0;
  const bool ready = timeline.wait_for("engine-ready", started, 60s).has_value() &&
                     testing::eventually(
                         [&] {
                           main = screen.find(testing::kMainTitle, program.pid());
                           return screen.viewable(main);
                         },
                         60s);
  if (!ready) {
    std::fprintf(stderr, "the program did not get ready:\n%s\n", program.log().c_str());
    return 1;
  }
  screen.close(main);
  if (!testing::eventually([&] { return !screen.viewable(main); }, 10s) || !program.running()) {
    std::fprintf(stderr, "the main window did not close into the tray:\n%s\n", program.log().c_str());
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(settle));

  const Watched w = watch(program.pid(), std::chrono::seconds(seconds));
  if (!program.running()) {
    std::fprintf(stderr, "the program ended while idle:\n%s\n", program.log().c_str());
    return 1;
  }

  std::printf("idle in the tray with the window closed, %.0f s after %d s to settle: wakes per second\n", w.seconds,
              settle);
  using Process = std::pair<std::string, pid_t>;
  double total = 0;
  std::printf("by process:\n");
  for (const auto& [rate, process] :
       rates<Process>(w, [](pid_t, const ThreadSample& s) { return Process{s.process, s.pid}; })) {
    std::printf("  %-24s %8d %8.2f\n", process.first.c_str(), process.second, rate);
    total += rate;
  }
  std::printf("  %-24s %8s %8.2f\n", "total", "", total);
  std::printf("by thread name (process/thread, summed over threads of that name):\n");
  for (const auto& [rate, name] :
       rates<std::string>(w, [](pid_t, const ThreadSample& s) { return s.process + "/" + s.thread; })) {
    if (rate < 0.005) continue;
    std::printf("  %-40s %8.2f\n", name.c_str(), rate);
  }
  std::printf("threads that woke, one by one (process/thread id):\n");
  for (const auto& [rate, name] : rates<std::string>(w, [](pid_t tid, const ThreadSample& s) {
         return s.process + "/" + s.thread + " " + std::to_string(tid);
       })) {
    if (rate < 0.005) continue;
    std::printf("  %-40s %8.2f\n", name.c_str(), rate);
  }
  std::printf("threads: %zu at the end, %zu started and %zu ended meanwhile\n", w.at_end, w.came, w.went);
  return 0;
}

}  // namespace
}  // namespace parlowen::bench

int main(int argc, char** argv) { return parlowen::bench::run(argc, argv); }
