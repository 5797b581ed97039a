// The restart that makes added speech models take effect; see restart.h.
#include "app/restart.h"

#include "app/shell.h"
#include "app/startup.h"
#include "app/startup_cell.h"
#include "common/log.h"
#include "model_files/model_files.h"

namespace parlowen::app {

// Checks the speech models again for a second start, then either ends the event loop for a restart
// or runs the caller's fallback. Two mutex-guarded holders pass the outcome on: the arguments for
// the next start, and the reason the models failed. The check is one job that owns copies of what
// it uses, since it may run after the call has returned.
void RestartRequest::set(std::vector<std::string> args) {
  std::lock_guard lock(mutex_);
  args_ = std::move(args);
}

std::optional<std::vector<std::string>> RestartRequest::args() const {
  std::lock_guard lock(mutex_);
  return args_;
}

void LastModelCheck::set(std::optional<model_files::ModelCheckError> failure) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(failure);
}

std::optional<model_files::ModelCheckError> LastModelCheck::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

bool maybe_restart_for_models(const AppHandle& app, const std::vector<std::string>& args,
                              std::shared_ptr<SecondStartReply> reply, std::function<void()> otherwise) {
  const auto cell = app.records->get<StartupCell>();
  const auto request = app.records->get<RestartRequest>();
  // Goes on only when the start-up published false. On this return `otherwise` is not called, so
  // the caller does that work itself.
  if (!cell || cell->current() != false || !request) return false;
  auto check = [shell = app.shell, records = app.records, request, args, reply = std::move(reply),
                otherwise = std::move(otherwise)]() mutable {
    const auto say = [&reply](std::string_view line) {
      if (reply) reply->say(line);
    };
    const auto resources = shell->resource_dir();
    if (!resources) {
      log_fmt("同梱リソースの場所を取得できません: {}", resources.error());
      return otherwise();
    }
    if (const auto checked = check_speech_models(*resources); !checked) {
      const std::string why = fmt::format("音声モデルはまだ使えません: {}", model_files::display_text(checked.error()));
      log_line(why);
      say(why);
      say("直し方は、パルロウェンのホーム画面に出ています");
      // Stored before the event goes out, so a page that asks for the reason on "home-updated"
      // gets the new one.
      if (const auto last = records->get<LastModelCheck>()) last->set(checked.error());
      if (const auto sent = shell->emit_to(kMainWindow, "home-updated", nullptr); !sent)
        log_fmt("ホームの更新を知らせられません: {}", sent.error());
      return otherwise();
    }
    log_line("音声モデルがそろったので、パルロウェンを起動し直します");
    say("音声モデルがそろったので、パルロウェンを起動し直します");
    // The second start ends before this program does.
    reply.reset();
    // Recorded before the exit is requested, because the process entry reads the arguments once
    // the loop has ended.
    request->set(args);
    shell->exit(kRestartExitCode);
  };
  if (app.runtime)
    app.runtime->spawn_blocking(std::move(check));
  else
    check();
  // True means the job has taken over, not that a restart follows; with a runtime the check may
  // still be waiting to run.
  return true;
}

}  // namespace parlowen::app
