/*
 * Gives each body its own detached std::thread and hands out one process-wide spawner through a
 * shared pointer.
 */
#include "controller/thread_spawner.h"

#include <system_error>
#include <thread>

#include "common/log.h"

namespace parlowen::controller {
namespace {

class SystemThreadSpawner final : public ThreadSpawner {
 public:
  bool spawn(std::function<void()> body) override {
    try {
      std::thread([body = std::move(body)] {
        // An internal fault ends this thread, not the process.
        run_logging_faults("作業スレッドが例外で終わりました", body);
      }).detach();
    } catch (const std::system_error& e) {
      // std::thread's constructor throws this when the system cannot start a thread, so the body
      // has not begun.
      log_fmt("作業スレッドを起動できません: {}", e.what());
      return false;
    }
    return true;
  }
};

}  // namespace

std::shared_ptr<ThreadSpawner> system_thread_spawner() {
  static const auto spawner = std::make_shared<SystemThreadSpawner>();
  return spawner;
}

}  // namespace parlowen::controller
