// Diagnostics to standard error; see log.h.
#include "common/log.h"

#include <cstdio>
#include <exception>
#include <mutex>

namespace parlowen {
namespace {
std::mutex g_mutex;
LogSink g_sink;  // guarded by g_mutex
}  // namespace

void log_line(std::string_view line) {
  std::lock_guard lock(g_mutex);
  if (g_sink) {
    g_sink(line);
    return;
  }
  std::string out(line);
  out.push_back('\n');
  std::fwrite(out.data(), 1, out.size(), stderr);
}

void run_logging_faults(std::string_view failure, const std::function<void()>& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    log_fmt("{}: {}", failure, e.what());
  } catch (...) {
    log_line(failure);
  }
}

LogSink set_log_sink(LogSink sink) {
  std::lock_guard lock(g_mutex);
  LogSink old = std::move(g_sink);
  g_sink = std::move(sink);
  return old;
}

}  // namespace parlowen
