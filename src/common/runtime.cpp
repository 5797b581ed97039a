// Two Asio thread pools; see runtime.h.
#include "common/runtime.h"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <exception>
#include <optional>

#include "common/log.h"

namespace parlowen {

struct Runtime::Impl {
  Impl(std::size_t command_threads, std::size_t blocking_threads)
      : commands(command_threads), blocking(blocking_threads) {}
  asio::thread_pool commands;
  asio::thread_pool blocking;
};

namespace {
std::function<void()> guarded(std::function<void()> task) {
  return [task = std::move(task)] { run_logging_faults("タスクが異常終了しました", task); };
}
}  // namespace

Runtime::Runtime(std::size_t command_threads, std::size_t blocking_threads)
    : impl_(std::make_unique<Impl>(command_threads, blocking_threads)) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(std::function<void()> task) { asio::post(impl_->commands, guarded(std::move(task))); }

void Runtime::spawn_blocking(std::function<void()> task) {
  asio::post(impl_->blocking, guarded(std::move(task)));
}

void Runtime::shutdown() {
  impl_->commands.stop();
  impl_->blocking.stop();
  impl_->commands.join();
  impl_->blocking.join();
}

}  // namespace parlowen
