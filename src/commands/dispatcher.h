#pragma once
// The page's way into the core: commands called by name with a JSON object
// of arguments, each answered exactly once.
//
//   dispatch_app_command  matches the name exactly against the program's
//                         command table; an inline command runs before it
//                         returns, a task command runs on the runtime's
//                         command pool. Unknown names are left to the shell.
//   Call                  what a command body gets: the application handle,
//                         its inputs and its reply.
//   await_blocking        hands work that may wait long (controller locks,
//                         the hotkey service, the microphone, the network) to
//                         the runtime's blocking pool and waits for it.
//
// Threads: dispatch from any thread (the shell calls it on its event loop).
// Inline bodies run on the calling thread and must stay short; task bodies
// run on the command pool; the command layer keeps no state and no lock.

#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/app_handle.h"
#include "commands/inputs.h"
#include "commands/reply.h"

namespace parlowen::commands {

struct Call {
  app::AppHandle app;
  Inputs in;
  std::shared_ptr<Reply> reply;

  // Answers the first input failure (call after !in.ok()).
  void fail_inputs() { reply->error(in.error()); }
};

enum class CommandKind { Inline, Task };

struct CommandSpec {
  std::string_view name;
  CommandKind kind;
  void (*run)(Call& call);
};

// The program's commands.
[[nodiscard]] std::span<const CommandSpec> app_command_table();

// Runs the command named `name` from `table`: false (not handled, nothing
// answered) when the name matches none exactly; otherwise true, and the
// command answers through `responder` now (inline) or later (task).
bool dispatch_command(std::span<const CommandSpec> table, const app::AppHandle& app, std::string_view name,
                      nlohmann::json args, std::shared_ptr<Responder> responder);

// dispatch_command over app_command_table().
bool dispatch_app_command(const app::AppHandle& app, std::string_view name, nlohmann::json args,
                          std::shared_ptr<Responder> responder);

// A blocking job that did not finish normally: it threw, or the runtime
// dropped it before it ran.
struct JobFailure {
  std::string text;
};

// Runs `job` on the runtime's blocking pool and waits for it; its result, or
// a JobFailure. Call from a command task, never from the shell's event loop.
template <typename F>
auto await_blocking(Runtime& runtime, F job) -> std::expected<std::invoke_result_t<F&>, JobFailure> {
  using R = std::invoke_result_t<F&>;
  using Result = std::expected<R, JobFailure>;
  auto promise = std::make_shared<std::promise<Result>>();
  std::future<Result> future = promise->get_future();
  runtime.spawn_blocking([promise, job = std::move(job)]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        job();
        promise->set_value(Result());
      } else {
        promise->set_value(Result(job()));
      }
    } catch (const std::exception& e) {
      promise->set_value(std::unexpected(JobFailure{e.what()}));
    } catch (...) {
      promise->set_value(std::unexpected(JobFailure{"不明な例外"}));
    }
  });
  try {
    return future.get();
  } catch (const std::future_error&) {  // the job was dropped unrun
    return std::unexpected(JobFailure{"ジョブが実行されずに終わりました"});
  }
}

// The program's version from the shell's package information.
[[nodiscard]] std::string app_version_text(const app::AppHandle& app);

}  // namespace parlowen::commands
