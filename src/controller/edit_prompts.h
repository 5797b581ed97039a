#pragma once
// The controller's correction prompts: starting and ending the watch of a
// pasted field, the queue of pairs it finds, the prompt on offer in the pill
// with its 10 s timer, the page's answers (register, dismiss, hover), and the
// storing of unanswered pairs as missed pairs.
//
// Threads
//   start_edit_watch, flush_prompts and show_next_prompt run with the
//   controller's dispatch lock held by the caller. The page's answers and the
//   watch's host calls take the dispatch lock, then the state lock, themselves.
//   The watch runs on a thread named "edit-watch" started through the
//   controller's thread seam and never joined; the prompt timer runs on the
//   controller's timer.
// Locks
//   Every field below is guarded by the controller's state_mutex; nothing
//   calls out (stores, pill, events) while holding it.
// Invariants
//   At most one watch slot; a host whose watch id is not the slot's is stale
//   and changes nothing. At most one prompt is shown; a timer acts only while
//   prompt_generation still matches the value it was started with.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controller/dictation_stores.h"
#include "controller/prompt_host.h"
#include "edit_watch/edit_watch.h"
#include "edit_watch/prompt_queue.h"
#include "field_reader/field_reader.h"

namespace parlowen::controller {

struct Controller;

// What the paste job and the re-paste hand over: the pasted text and the
// window it went into.
struct WatchRequest {
  std::string text;
  WindowHandle window = 0;
};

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
  void show_next_prompt(Controller& c) override;
  void requeue_shown_prompt_locked(Controller& c) override;

  // Starts watching the pasted field, after flushing the previous watch and
  // its prompts. Nothing without a request, while an update waits, or while
  // anything records or waits to be pasted. Caller holds the dispatch lock.
  void start_edit_watch(Controller& c, std::optional<WatchRequest> request, bool pill_prompts);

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
  // edit-watch thread forwards to these). Each takes the dispatch lock, then
  // the state lock; a watch that is no longer current changes nothing.
  void pair_found(Controller& c, std::uint64_t watch_id, CorrectionPair pair);
  void watch_finished(Controller& c, std::uint64_t watch_id, edit_watch::WatchEndReason reason);
  [[nodiscard]] bool prompts_allowed(Controller& c);

  // A copy of the prompt fields, taken under the state lock (for tests and diagnostics).
  [[nodiscard]] edit_watch::PromptState prompt_state(Controller& c);
  // Id of the running watch, if any (under the state lock).
  [[nodiscard]] std::optional<std::uint64_t> running_watch(Controller& c);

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
  // Empties the queue and the shown prompt (shown pair first); the caller holds the state lock.
  std::vector<CorrectionPair> take_all_pairs_locked();
  bool prompt_on_display_locked(Controller& c) const;

  const std::shared_ptr<DictationStores> stores_;
  const FieldReaderFactory readers_;

  edit_watch::PromptState prompts_;  // guarded by the controller's state_mutex
  std::optional<WatchSlot> watch_;   // guarded by the controller's state_mutex
  std::uint64_t last_watch_id_ = 0;  // guarded by the controller's state_mutex
};

}  // namespace parlowen::controller
