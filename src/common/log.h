#pragma once
// The program's diagnostics: one line per event on standard error. Tests
// replace the sink to capture what was logged.
//
// Threads: log_line() may be called from any thread; lines never interleave.

#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace parlowen {

// Writes `line` plus a newline to standard error (or to the installed sink).
void log_line(std::string_view line);

// log_line(fmt::format(...)).
template <typename... Args>
void log_fmt(fmt::format_string<Args...> format, Args&&... args) {
  log_line(fmt::format(format, std::forward<Args>(args)...));
}

// Runs `body` as the top of a thread or a callback: an exception escaping it
// is logged as "{failure}: {what}" ("{failure}" alone for one that is not a
// std::exception) and goes no further.
void run_logging_faults(std::string_view failure, const std::function<void()>& body) noexcept;

using LogSink = std::function<void(std::string_view)>;

// Installs `sink` in place of standard error and returns the previous one
// (empty means standard error). Called from the sink's lock, so a sink must
// not log.
LogSink set_log_sink(LogSink sink);

}  // namespace parlowen
