#include "update/update_install.h"

#include <atomic>
#include <exception>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "common/log.h"
#include "update/status_ops.h"
#include "update/update_check.h"

namespace parlowen::update {
namespace {

using namespace std::chrono_literals;

// Runs `job` on this thread the way the blocking pool runs a job: an
// exception that ends it becomes its failure, with the exception's text.
template <typename F>
std::expected<std::invoke_result_t<F>, std::string> run_job(F&& job) {
  try {
    return std::forward<F>(job)();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("unknown exception"));
  }
}

std::expected<void, InstallStopReason> stop_with(const UpdateApp& app, InstallFailureReason failure,
                                                 InstallStopReason reason) {
  fail_update_install(*app.home, failure);
  announce_update_change(app);
  return std::unexpected(reason);
}

// Downloads through `handle` while watching for a stall. The package, or the
// reason to stop (the status already changed and announced).
std::expected<PackageFile, InstallStopReason> download_watched(const UpdateApp& app, UpdateHandle& handle) {
  const SteadyTime start = app.clock->now();
  auto last_chunk_ms = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto download = handle.start_download([clock = app.clock, start, last_chunk_ms] {
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(clock->now() - start).count();
    last_chunk_ms->store(static_cast<std::uint64_t>(since < 0 ? 0 : since));
  });

  while (!download->wait_for(kDownloadWatchSlice)) {
    const std::uint64_t last = last_chunk_ms->load();
    const auto elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(app.clock->now() - start).count();
    const auto elapsed = static_cast<std::uint64_t>(elapsed_ms < 0 ? 0 : elapsed_ms);
    if (elapsed < last || static_cast<std::int64_t>((elapsed - last) / 1000) <= kStallLimitSeconds) continue;
    download.reset();
    log_line("更新ファイルの取得が止まりました（無通信の上限を超えました）");
    auto stopped = stop_with(app, InstallFailureReason::Download, InstallStopReason::Download);
    return std::unexpected(stopped.error());
  }

  auto package = download->take_result();
  if (package) return std::move(*package);
  log_fmt("{}（種別: {}）", "更新ファイルの取得に失敗しました", display_text(package.error()));
  const bool verify = category_of(package.error()) == UpdateFailureCategory::Verification;
  auto stopped = verify ? stop_with(app, InstallFailureReason::Verify, InstallStopReason::Verify)
                        : stop_with(app, InstallFailureReason::Download, InstallStopReason::Download);
  return std::unexpected(stopped.error());
}

// Sets the controller's update-wait flag and waits, without limit, until the
// controller is idle (its pending prompts then become missed pairs).
void wait_for_idle_controller(const UpdateApp& app, controller::Controller& controller) {
  controller::set_update_pending(controller, true);
  for (;;) {
    auto idle = run_job([&] { return controller::flush_prompts_if_idle(controller); });
    if (idle && *idle) return;
    if (!idle) log_fmt("更新の前の手の空きの確認が途切れました: {}", idle.error());
    app.clock->sleep_for(kIdlePollInterval);
  }
}

}  // namespace

std::string_view install_stop_reason_text(InstallStopReason reason) {
  switch (reason) {
    case InstallStopReason::Unavailable: return "unavailable";
    case InstallStopReason::Gone: return "gone";
    case InstallStopReason::Download: return "download";
    case InstallStopReason::Verify: return "verify";
    case InstallStopReason::Install: return "install";
  }
  std::unreachable();
}

namespace {

// The routine after begin_update_install. `stage` follows it, so that a fault
// ends in the failure of the stage it reached; `waiting` is the controller
// whose update-wait flag it set.
std::expected<void, InstallStopReason> install_begun(const UpdateApp& app, InstallFailureReason& stage,
                                                     std::shared_ptr<controller::Controller>& waiting) {
  home::HomeState& home = *app.home;
  announce_update_change(app);

  CheckResult recheck = check_for_update(app);
  const RecheckVerdict verdict = apply_install_recheck(home, std::move(recheck.outcome));
  announce_update_change(app);
  switch (verdict) {
    case RecheckVerdict::Gone: return std::unexpected(InstallStopReason::Gone);
    case RecheckVerdict::Failed: return std::unexpected(InstallStopReason::Download);
    case RecheckVerdict::Proceed: break;
  }

  auto package = download_watched(app, *recheck.handle);
  if (!package) return std::unexpected(package.error());

  stage = InstallFailureReason::Install;
  const std::shared_ptr<controller::Controller> controller = app.find_controller ? app.find_controller() : nullptr;
  if (controller) {
    waiting = controller;
    wait_for_idle_controller(app, *controller);
  }

  auto installed = run_job([&] { return recheck.handle->install(std::move(*package)); });
  if (installed && *installed) return {};
  if (installed) {
    log_fmt("{}（種別: {}）", "更新のインストールに失敗しました", display_text(installed->error()));
  } else {
    log_fmt("更新のインストールに失敗しました: {}", installed.error());
  }
  waiting.reset();
  if (controller) controller::set_update_pending(*controller, false);
  // The before-exit hook may already have stopped the language-model server.
  if (auto llm = app.find_llm ? app.find_llm() : nullptr) app.spawn_blocking([llm] { llm->reconcile(); });
  return stop_with(app, InstallFailureReason::Install, InstallStopReason::Install);
}

}  // namespace

std::expected<void, InstallStopReason> install_available_update(const UpdateApp& app) {
  if (!begin_update_install(*app.home)) return std::unexpected(InstallStopReason::Unavailable);
  InstallFailureReason stage = InstallFailureReason::Download;
  std::shared_ptr<controller::Controller> waiting;
  try {
    return install_begun(app, stage, waiting);
  } catch (...) {
    // A fault must not leave the status at "installing" or new recordings
    // refused for the rest of the run.
    log_line("更新のインストールが途中で途切れました");
    try {
      if (waiting) controller::set_update_pending(*waiting, false);
      fail_update_install(*app.home, stage);
      announce_update_change(app);
    } catch (...) {
      log_line("更新の状態を戻せませんでした");
    }
    return std::unexpected(stage == InstallFailureReason::Install ? InstallStopReason::Install
                                                                   : InstallStopReason::Download);
  }
}

void run_update_task(const UpdateApp& app) {
  if (!app.home) return;
  auto done = install_available_update(app);
  if (!done) log_fmt("トレイからの更新を終えられませんでした（種別: {}）", install_stop_reason_text(done.error()));
}

}  // namespace parlowen::update
