#pragma once
// The controller's correction prompts: starting and ending the watch of a
// pasted field, the queue of pairs it finds, the prompt on offer in the pill
// with its 10 s timer, the page's answers (register, dismiss, hover), and the
// storing of unanswered pairs as missed pairs.
//
// Ownership: the controller holds the one EditPrompts as its prompt host
// (ControllerServices::prompts); the page's answers reach it through the
// engine's prompt actions. The prompts call into the controller (its named
// operations, the pill), never the reverse under a lock.
//
// Threads
//   The PromptHost operations run with the controller's dispatch lock held by
//   the caller. The page's answers, the watch's host calls and the prompt
//   timer take the dispatch lock themselves. The watch runs on a thread named
//   "edit-watch" started through the controller's thread seam and never
//   joined; the prompt timer runs on the controller's timer.
// Locks
//   mutex_ guards every field below and is innermost: it is taken after the
//   dispatch lock, never together with the controller's state lock, and
//   nothing calls out (stores, pill, events, the controller) while holding
//   it. Every change of the fields also runs under the dispatch lock, so a
//   step may read, call out and write back without another change between.
// Invariants
//   At most one watch slot; a host whose watch id is not the slot's is stale
//   and changes nothing. At most one prompt is shown; a timer acts only while
//   prompt_generation still matches the value it was started with.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "controller/dictation_stores.h"
#include "controller/prompt_host.h"
#include "edit_watch/edit_watch.h"
#include "edit_watch/prompt_queue.h"
#include "field_reader/field_reader.h"

namespace parlowen::controller {

class Controller;

// Creates the field reader for the calling (edit-watch) thread.
using FieldReaderFactory =
    std::function<std::expected<std::unique_ptr<field_reader::FieldReader>, field_reader::FieldReaderError>()>;

class EditPrompts final : public PromptHost, public std::enable_shared_from_this<EditPrompts> {
 public:
  // Throws std::invalid_argument when `stores` or `readers` is empty.
  EditPrompts(std::shared_ptr<DictationStores> stores, FieldReaderFactory readers);

  // Ends the current watch (its pending pair is stored as missed) and stores
  // every queued and shown pair as a missed pair, the shown one first.
  void flush_prompts(Controller& c) override;
  // Asks the stores whether each candidate may be offered without holding
  // any lock but the caller's dispatch lock.
  void show_next_prompt(Controller& c) override;
  void requeue_shown_prompt(Controller& c) override;
  void start_edit_watch(Controller& c, std::optional<WatchRequest> request, bool pill_prompts) override;

  // Takes the shown prompt `prompt_id` off the pill and settles it; the pair,
  // or nothing when that prompt is not the one shown. Takes the dispatch lock.
  std::optional<CorrectionPair> take_prompt(Controller& c, std::uint64_t prompt_id, history::PromptEnd settle,
                                            bool show_next);
  // The page's answers. Each takes the dispatch lock; a stale id changes nothing.
  void dismiss_prompt(Controller& c, std::uint64_t prompt_id);
  void register_prompt(Controller& c, std::uint64_t prompt_id);
  void hover_prompt(Controller& c, std::uint64_t prompt_id, bool inside);

  // Stores `pairs` as missed pairs and tells the page; nothing for none.
  void store_missed_pairs(Controller& c, const std::vector<CorrectionPair>& pairs);

  // The watch host's operations for the watch `watch_id` (the host on the
  // edit-watch thread forwards to these). Each takes the dispatch lock; a
  // watch that is no longer current changes nothing.
  void pair_found(Controller& c, std::uint64_t watch_id, CorrectionPair pair);
  void watch_finished(Controller& c, std::uint64_t watch_id, edit_watch::WatchEndReason reason);
  [[nodiscard]] bool prompts_allowed(Controller& c);

  // A copy of the prompt fields (for tests and diagnostics).
  [[nodiscard]] edit_watch::PromptState prompt_state();
  // Id of the running watch, if any.
  [[nodiscard]] std::optional<std::uint64_t> running_watch();

 private:
  struct WatchSlot {
    std::shared_ptr<std::atomic<bool>> cancel;
    std::uint64_t watch_id = 0;
    bool pill_prompts = true;
  };

  void run_edit_watch(const std::shared_ptr<Controller>& c, std::uint64_t watch_id,
                      const std::shared_ptr<std::atomic<bool>>& cancel, const WatchRequest& request);
  void start_prompt_timer(Controller& c, std::uint64_t prompt_id, std::uint64_t generation, std::uint64_t version);
  void prompt_timer_fired(Controller& c, std::uint64_t prompt_id, std::uint64_t generation, std::uint64_t version);
  // Empties the queue and the shown prompt (shown pair first); the caller holds mutex_.
  std::vector<CorrectionPair> take_all_pairs_locked();
  // Takes the shown prompt `prompt_id` off, voiding its timer; none when
  // another prompt (or none) is shown.
  std::optional<CorrectionPair> take_shown(std::uint64_t prompt_id);

  const std::shared_ptr<DictationStores> stores_;
  const FieldReaderFactory readers_;

  std::mutex mutex_;
  edit_watch::PromptState prompts_;  // guarded by mutex_
  std::optional<WatchSlot> watch_;   // guarded by mutex_
  std::uint64_t last_watch_id_ = 0;  // guarded by mutex_
};

}  // namespace parlowen::controller
