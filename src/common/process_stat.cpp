// Reading /proc/<pid>/stat; see process_stat.h.
#include "common/process_stat.h"

#include <charconv>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/atomic_file.h"

namespace parlowen {

namespace {

// The line is a few hundred bytes; anything much larger is not one.
constexpr std::size_t kLineLimit = 4096;

}  // namespace

std::optional<ProcessStat> read_process_stat(pid_t pid) {
  auto stat = read_file_at_most(std::filesystem::path("/proc") / std::to_string(pid) / "stat", kLineLimit);
  if (!stat) return std::nullopt;
  // The name in parentheses may hold spaces and parentheses itself.
  const std::size_t close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(*stat).substr(close + 1);
  std::vector<std::string_view> fields;
  while (!rest.empty()) {
    const std::size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const std::size_t end = rest.find(' ');
    fields.push_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  constexpr std::size_t kStartTime = 22 - 3;  // fields counted from the state, field 3
  if (fields.size() <= kStartTime || fields[0].empty()) return std::nullopt;
  std::uint64_t since = 0;
  const std::string_view text = fields[kStartTime];
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), since);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return ProcessStat{fields[0].front(), since};
}

}  // namespace parlowen
