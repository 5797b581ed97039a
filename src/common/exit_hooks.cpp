// The registry of work to do before a planned exit; see exit_hooks.h.
#include "common/exit_hooks.h"

#include <map>
#include <mutex>
#include <utility>

namespace parlowen {
namespace {

struct Registry {
  std::mutex mutex;
  std::map<ExitHookId, std::function<void()>> hooks;  // guarded by mutex; ordered by id = order added
  ExitHookId next = 1;                                // guarded by mutex
  bool ran = false;                                   // guarded by mutex
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: hooks may run while statics are torn down
  return *r;
}

}  // namespace

ExitHookId add_exit_hook(std::function<void()> hook) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  const ExitHookId id = r.next++;
  r.hooks.emplace(id, std::move(hook));
  return id;
}

void remove_exit_hook(ExitHookId id) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.hooks.erase(id);
}

void run_exit_hooks() noexcept {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (std::exchange(r.ran, true)) return;
  for (auto& [id, hook] : r.hooks) {
    try {
      hook();
    } catch (...) {
      // The program ends anyway; the next hook still gets its turn.
    }
  }
}

}  // namespace parlowen
