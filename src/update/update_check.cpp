#include "update/update_check.h"

#include <exception>
#include <utility>

#include "common/log.h"
#include "update/status_ops.h"

namespace parlowen::update {
namespace {

CheckResult check_failed(UpdaterError error) {
  log_fmt("{}（種別: {}）", "更新の確認に失敗しました（更新なしとは扱いません）", display_text(error));
  return {UpdateCheckOutcome::failed(), nullptr};
}

// One pass of the loop: read the delay, wait, check, publish, and schedule
// the next pass. Holds the application copy for the life of the process.
class CheckLoop : public std::enable_shared_from_this<CheckLoop> {
 public:
  explicit CheckLoop(UpdateApp app) : app_(std::move(app)) {}

  void next() {
    const auto delay = update_recheck_delay(*app_.home);
    if (!delay) {
      app_.timer->schedule(kUpdateReevaluation, [self = shared_from_this()] { self->next(); });
      return;
    }
    app_.timer->schedule(*delay, [self = shared_from_this()] {
      self->app_.spawn_blocking([self] { self->check(); });
    });
  }

 private:
  // A fault anywhere in one pass is written and the loop goes on; a check
  // that had begun is published as failed, so it never stays "checking".
  void check() {
    bool began = false;
    try {
      began = begin_update_check(*app_.home);
      if (began) {
        CheckResult result = check_for_update(app_);
        result.handle.reset();
        began = false;
        publish_update_check_result(app_, std::move(result.outcome));
      }
    } catch (...) {
      log_line("更新の確認が途中で途切れました");
      if (began) store_update_check_result(*app_.home, UpdateCheckOutcome::failed());
    }
    next();
  }

  const UpdateApp app_;
};

}  // namespace

CheckResult check_for_update(const UpdateApp& app) {
  try {
    auto updater = app.updater->build(kUpdateRequestLimit, [app] { stop_llm_before_update_exit(app); });
    if (!updater) return check_failed(updater.error());
    auto found = (*updater)->check();
    if (!found) return check_failed(found.error());
    if (!*found) return {UpdateCheckOutcome::none(), nullptr};
    std::shared_ptr<UpdateHandle> handle = std::move(*found);
    handle->clear_time_limit();
    return {UpdateCheckOutcome::offered(handle->version()), std::move(handle)};
  } catch (...) {
    // A fault inside the service counts as one of its own failures, so the
    // loop and the install routine go on.
    return check_failed(UpdaterError::Internal);
  }
}

void stop_llm_before_update_exit(const UpdateApp& app) {
  if (auto llm = app.find_llm ? app.find_llm() : nullptr) llm->stop_server();
}

void start_update_check_loop(const UpdateApp& app) {
  if (app.home->update_loop_started.exchange(true)) return;
  std::make_shared<CheckLoop>(app)->next();
}

}  // namespace parlowen::update
