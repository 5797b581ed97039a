// See child_environment.h.
#include "common/child_environment.h"

#include <cstdlib>
#include <mutex>
#include <string_view>

extern char** environ;

namespace parlowen {
namespace {

std::mutex g_mutex;
std::vector<std::string> g_own;  // names set by set_own_variable; guarded by g_mutex

}  // namespace

void set_own_variable(const char* name, const char* value) {
  if (std::getenv(name) != nullptr) return;
  ::setenv(name, value, 1);
  std::lock_guard lock(g_mutex);
  g_own.emplace_back(name);
}

std::vector<std::string> child_environment() {
  std::lock_guard lock(g_mutex);
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    bool own = false;
    for (const std::string& o : g_own) own = own || name == o;
    if (!own) out.emplace_back(entry);
  }
  return out;
}

std::vector<char*> null_ended_pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace parlowen
