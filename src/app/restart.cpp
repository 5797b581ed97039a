// The restart that makes added speech models take effect; see restart.h.
#include "app/restart.h"

#include "app/startup.h"
#include "app/startup_cell.h"
#include "common/log.h"
#include "model_files/model_files.h"

namespace parlowen::app {

void RestartRequest::set(std::vector<std::string> args) {
  std::lock_guard lock(mutex_);
  args_ = std::move(args);
}

std::optional<std::vector<std::string>> RestartRequest::args() const {
  std::lock_guard lock(mutex_);
  return args_;
}

bool maybe_restart_for_models(const AppHandle& app, const std::vector<std::string>& args,
                              std::function<void()> otherwise) {
  const auto cell = app.records->get<StartupCell>();
  const auto request = app.records->get<RestartRequest>();
  if (!cell || cell->current() != false || !request) return false;
  auto check = [shell = app.shell, request, args, otherwise = std::move(otherwise)] {
    const auto resources = shell->resource_dir();
    if (!resources) {
      log_fmt("同梱リソースの場所を取得できません: {}", resources.error());
      return otherwise();
    }
    if (const auto checked = check_speech_models(*resources); !checked) {
      log_fmt("音声モデルはまだ使えません: {}", model_files::display_text(checked.error()));
      return otherwise();
    }
    log_line("音声モデルがそろったので、パルロウェンを起動し直します");
    request->set(args);
    shell->exit(kRestartExitCode);
  };
  if (app.runtime)
    app.runtime->spawn_blocking(std::move(check));
  else
    check();
  return true;
}

}  // namespace parlowen::app
