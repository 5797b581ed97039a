#pragma once
// The update check: one check of the feed through the updater service, and
// the loop that keeps the update status current for the life of the process.
//
// The loop is a chain of timer callbacks, so a wait blocks no thread: after
// start-up the first check runs at once; after "up-to-date" the next follows
// 6 hours later, after "check-failed" 30 minutes later; in the other statuses
// nothing is checked and the loop looks at the status again every 10 minutes.
// The delay is read before the wait, so a status change during a wait takes
// effect when it ends. Each check runs on the blocking pool.
//
// Threads: check_for_update on any thread that may block for up to 15 s;
// the loop's steps run on the timer's thread (waiting) and on the blocking
// pool (checking). No lock is held while waiting or checking.

#include <memory>

#include "update/update_app.h"
#include "update/update_status.h"
#include "update/updater.h"

namespace parlowen::update {

// Request time limit of every updater the program builds.
inline constexpr std::chrono::seconds kUpdateRequestLimit{15};
// How often the loop looks at the status when no check is due.
inline constexpr std::chrono::seconds kUpdateReevaluation{600};

struct CheckResult {
  UpdateCheckOutcome outcome;
  std::shared_ptr<UpdateHandle> handle;  // set only with a version outcome; its time limit cleared
};

// Builds an updater (15 s limit, before-exit hook stop_llm_before_update_exit)
// and asks it. Never fails: a failure of the service is written as
// "更新の確認に失敗しました（更新なしとは扱いません）（種別: {category}）" and
// answered as the failed outcome. Blocking.
[[nodiscard]] CheckResult check_for_update(const UpdateApp& app);

// The before-exit hook: stops the language-model server when the runtime is
// registered and present; otherwise does nothing. Blocking.
void stop_llm_before_update_exit(const UpdateApp& app);

// Starts the check loop unless it was already started in this process (the
// home record's update-loop-started flag, exchanged here). Returns at once.
// Needs app.home.
void start_update_check_loop(const UpdateApp& app);

}  // namespace parlowen::update
