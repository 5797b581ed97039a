#pragma once
// A thread as the system reports it under /proc/<pid>/task/<tid>: how often
// it has been switched out, and whether it sleeps now.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace parlowen::testing {

// Voluntary and involuntary context switches of the thread so far: a thread
// that sleeps between its wakes switches once each time it wakes. -1 when
// the thread is gone (or going: its status no longer reads).
inline long context_switches(const std::filesystem::path& task) {
  long sum = 0;
  int found = 0;
  std::ifstream status(task / "status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:")) {
      sum += std::stol(line.substr(line.find(':') + 1));
      ++found;
    }
  return found == 2 ? sum : -1;
}

// The thread's state letter ('R' running, 'S' sleeping, ...); '?' when gone.
inline char thread_state(const std::filesystem::path& task) {
  std::ifstream stat(task / "stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t name_end = text.rfind(')');  // the name may hold spaces and parentheses
  return name_end == std::string::npos || name_end + 2 >= text.size() ? '?' : text[name_end + 2];
}

}  // namespace parlowen::testing
