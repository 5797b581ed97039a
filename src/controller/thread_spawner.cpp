#include "controller/thread_spawner.h"

#include <system_error>
#include <thread>

namespace parlowen::controller {
namespace {

class SystemThreadSpawner final : public ThreadSpawner {
 public:
  bool spawn(std::function<void()> body) override {
    try {
      std::thread([body = std::move(body)] {
        try {
          body();
        } catch (...) {  // an internal fault ends this thread, not the process
        }
      }).detach();
    } catch (const std::system_error&) {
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
