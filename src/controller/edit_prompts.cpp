// The controller's correction prompts and the watch of the pasted field.
#include "controller/edit_prompts.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "common/log.h"
#include "controller/controller.h"
#include "controller/effect_runner.h"
#include "controller/pill.h"
#include "pill/pill_state.h"

namespace parlowen::controller {

using edit_watch::WatchEndReason;

namespace {

constexpr Millis kPromptTime{10'000};

std::int64_t now_ms(const Controller& c) { return std::max<std::int64_t>(c.services.clock->unix_ms(), 0); }

}  // namespace

// The watch's view of the controller: a strong reference, the cancel flag
// and the watch id. Called on the edit-watch thread only.
class ControllerWatchHost final : public edit_watch::EditWatchHost {
 public:
  ControllerWatchHost(std::shared_ptr<Controller> controller, std::shared_ptr<EditPrompts> prompts,
                      std::shared_ptr<std::atomic<bool>> cancel, std::uint64_t watch_id)
      : controller_(std::move(controller)),
        prompts_(std::move(prompts)),
        cancel_(std::move(cancel)),
        watch_id_(watch_id) {}

  bool watch_cancelled() override { return cancel_->load(); }
  bool prompts_allowed() override { return prompts_->prompts_allowed(*controller_); }
  void pair_found(CorrectionPair pair) override { prompts_->pair_found(*controller_, watch_id_, std::move(pair)); }
  void pair_missed(CorrectionPair pair) override { prompts_->store_missed_pairs(*controller_, {std::move(pair)}); }
  void watch_finished(WatchEndReason reason) override { prompts_->watch_finished(*controller_, watch_id_, reason); }

 private:
  const std::shared_ptr<Controller> controller_;
  const std::shared_ptr<EditPrompts> prompts_;
  const std::shared_ptr<std::atomic<bool>> cancel_;
  const std::uint64_t watch_id_;
};

EditPrompts::EditPrompts(std::shared_ptr<DictationStores> stores, FieldReaderFactory readers)
    : stores_(std::move(stores)), readers_(std::move(readers)) {
  if (!stores_ || !readers_) throw std::invalid_argument("edit prompts need stores and a field reader factory");
}

std::vector<CorrectionPair> EditPrompts::take_all_pairs_locked() {
  std::vector<CorrectionPair> pairs;
  if (prompts_.shown_prompt) pairs.push_back(prompts_.shown_prompt->pair);
  pairs.insert(pairs.end(), prompts_.prompt_queue.begin(), prompts_.prompt_queue.end());
  prompts_.prompt_queue.clear();
  prompts_.prompt_generation += 1;
  prompts_.shown_prompt.reset();
  return pairs;
}

std::optional<CorrectionPair> EditPrompts::take_shown(std::uint64_t prompt_id) {
  std::lock_guard lock(mutex_);
  if (!prompts_.shown_prompt || prompts_.shown_prompt->prompt_id != prompt_id) return std::nullopt;
  std::optional<CorrectionPair> pair = std::move(prompts_.shown_prompt->pair);
  prompts_.shown_prompt.reset();
  prompts_.prompt_generation += 1;
  return pair;
}

void EditPrompts::store_missed_pairs(Controller& c, const std::vector<CorrectionPair>& pairs) {
  if (pairs.empty()) return;
  stores_->remember_missed_pairs(pairs, now_ms(c));
  emit_home_updated(c);
}

void EditPrompts::flush_prompts(Controller& c) {
  const bool prompt_mark_current = c.pill_mark_current(PillMark::Prompt);
  bool on_display;
  std::vector<CorrectionPair> pairs;
  {
    std::lock_guard lock(mutex_);
    if (std::optional<WatchSlot> slot = std::exchange(watch_, std::nullopt)) slot->cancel->store(true);
    on_display = prompts_.shown_prompt.has_value() && prompt_mark_current;
    pairs = take_all_pairs_locked();
  }
  store_missed_pairs(c, pairs);
  if (on_display) hide_pill(c);
}

void EditPrompts::requeue_shown_prompt(Controller&) {
  std::lock_guard lock(mutex_);
  if (!prompts_.shown_prompt) return;
  prompts_.prompt_queue.push_front(std::move(prompts_.shown_prompt->pair));
  prompts_.shown_prompt.reset();
  prompts_.prompt_generation += 1;
}

void EditPrompts::show_next_prompt(Controller& c) {
  if (!c.idle() || c.pill_mark_current(PillMark::Notice)) return;
  // The stores are asked about each candidate outside every lock; the caller's
  // dispatch lock keeps the queue from changing meanwhile.
  std::optional<CorrectionPair> offered;
  while (!offered) {
    std::optional<CorrectionPair> candidate;
    {
      std::lock_guard lock(mutex_);
      if (prompts_.shown_prompt || prompts_.prompt_queue.empty()) return;
      candidate = std::move(prompts_.prompt_queue.front());
      prompts_.prompt_queue.pop_front();
    }
    if (stores_->should_offer_edit_prompt(*candidate)) offered = std::move(candidate);
  }
  std::optional<edit_watch::ShownPrompt> next;
  {
    std::lock_guard lock(mutex_);
    prompts_.prompt_queue.push_front(std::move(*offered));
    next = edit_watch::pop_next_prompt(prompts_, [](const CorrectionPair&) { return true; });
  }
  if (!next) return;
  place_pill(c, pill::PillState::prompt(next->prompt_id, next->pair.before, next->pair.after));
  const std::uint64_t version = c.pill_version();
  c.set_pill_mark(PillMark::Prompt, version);
  std::uint64_t generation;
  {
    std::lock_guard lock(mutex_);
    generation = prompts_.prompt_generation;
  }
  start_prompt_timer(c, next->prompt_id, generation, version);
}

void EditPrompts::start_prompt_timer(Controller& c, std::uint64_t prompt_id, std::uint64_t generation,
                                     std::uint64_t version) {
  // Weak: a pending timer must not keep the controller alive.
  std::weak_ptr<Controller> weak = c.weak_from_this();
  std::weak_ptr<EditPrompts> self = weak_from_this();
  c.services.timer->schedule(kPromptTime, [weak, self, prompt_id, generation, version] {
    const std::shared_ptr<Controller> controller = weak.lock();
    const std::shared_ptr<EditPrompts> prompts = self.lock();
    if (controller && prompts) prompts->prompt_timer_fired(*controller, prompt_id, generation, version);
  });
}

void EditPrompts::prompt_timer_fired(Controller& c, std::uint64_t prompt_id, std::uint64_t generation,
                                     std::uint64_t version) {
  const auto dispatch = c.lock_dispatch();
  std::optional<CorrectionPair> pair;
  const std::uint64_t pill_version = c.pill_version();
  {
    std::lock_guard lock(mutex_);
    if (prompts_.prompt_generation == generation && !prompts_.prompt_hovered && prompts_.shown_prompt &&
        prompts_.shown_prompt->prompt_id == prompt_id) {
      pair = std::move(prompts_.shown_prompt->pair);
      prompts_.shown_prompt.reset();
      prompts_.prompt_generation += 1;
    }
  }
  if (pair) {
    stores_->remember_missed_pairs(std::span<const CorrectionPair>(&*pair, 1), now_ms(c));
    emit_home_updated(c);
    if (pill_version == version) {
      hide_pill(c);
      sync_pill(c);
    }
  }
  show_next_prompt(c);
}

void EditPrompts::hover_prompt(Controller& c, std::uint64_t prompt_id, bool inside) {
  const auto dispatch = c.lock_dispatch();
  const std::optional<std::uint64_t> mark = c.pill_mark(PillMark::Prompt);
  std::uint64_t generation;
  {
    std::lock_guard lock(mutex_);
    if (!mark || !prompts_.shown_prompt || prompts_.shown_prompt->prompt_id != prompt_id) return;
    prompts_.prompt_hovered = inside;
    generation = ++prompts_.prompt_generation;
  }
  // Scheduling only queues the callback; it runs later and takes its own locks.
  if (!inside) start_prompt_timer(c, prompt_id, generation, *mark);
}

std::optional<CorrectionPair> EditPrompts::take_prompt(Controller& c, std::uint64_t prompt_id,
                                                       history::PromptEnd settle, bool show_next) {
  const auto dispatch = c.lock_dispatch();
  const std::uint64_t pill_version = c.pill_version();
  const std::optional<std::uint64_t> mark = c.pill_mark(PillMark::Prompt);
  std::optional<CorrectionPair> pair = take_shown(prompt_id);
  if (!pair) return std::nullopt;
  stores_->settle_edit_prompt(*pair, settle, now_ms(c));
  if (settle != history::PromptEnd::Registered) emit_home_updated(c);
  if (mark && *mark == pill_version) {
    hide_pill(c);
    sync_pill(c);
  }
  if (show_next) show_next_prompt(c);
  return pair;
}

void EditPrompts::dismiss_prompt(Controller& c, std::uint64_t prompt_id) {
  (void)take_prompt(c, prompt_id, history::PromptEnd::Dismissed, true);
}

void EditPrompts::register_prompt(Controller& c, std::uint64_t prompt_id) {
  const std::optional<CorrectionPair> pair = take_prompt(c, prompt_id, history::PromptEnd::Registered, false);
  if (!pair) return;
  pill::PillState answer = pill::PillState::notice("register-failed");
  if (auto placed = stores_->register_pair_in_dictionary(*pair, now_ms(c))) {
    emit_home_updated(c);
    answer = placed->kind == history::PairRegistration::Kind::DisabledEntry
                 ? pill::PillState::registered_disabled(pair->before, pair->after)
                 : pill::PillState::registered(pair->before, pair->after);
  } else {
    log_fmt("登録案内の組を辞書に登録できません: {}", placed.error());
    stores_->remember_missed_pairs(std::span<const CorrectionPair>(&*pair, 1), now_ms(c));
    emit_home_updated(c);
  }
  const auto dispatch = c.lock_dispatch();
  if (!show_notice(c, answer)) show_next_prompt(c);
}

bool EditPrompts::prompts_allowed(Controller& c) {
  const settings::Settings settings = c.home->settings().settings_snapshot();
  return settings.dictionary_enabled && settings.edit_prompt_enabled;
}

void EditPrompts::pair_found(Controller& c, std::uint64_t watch_id, CorrectionPair pair) {
  const auto dispatch = c.lock_dispatch();
  if (!c.idle()) return;
  bool pill_prompts;
  {
    std::lock_guard lock(mutex_);
    if (!watch_ || watch_->watch_id != watch_id) return;
    pill_prompts = watch_->pill_prompts;
    if (pill_prompts) prompts_.prompt_queue.push_back(std::move(pair));
  }
  if (pill_prompts) {
    show_next_prompt(c);
    return;
  }
  if (!stores_->should_offer_edit_prompt(pair)) return;
  stores_->remember_missed_pairs(std::span<const CorrectionPair>(&pair, 1), now_ms(c));
  emit_home_updated(c);
}

void EditPrompts::watch_finished(Controller& c, std::uint64_t watch_id, WatchEndReason reason) {
  const auto dispatch = c.lock_dispatch();
  const bool prompt_mark_current = c.pill_mark_current(PillMark::Prompt);
  std::unique_lock lock(mutex_);
  if (!watch_ || watch_->watch_id != watch_id) return;  // a stale watch
  watch_.reset();
  if (reason != WatchEndReason::Cancelled && reason != WatchEndReason::Disabled) {
    lock.unlock();
    log_fmt("貼った欄を読むのを終えました（{}。案内は残します）", edit_watch::reason_name(reason));
    return;
  }
  const bool on_display = prompts_.shown_prompt.has_value() && prompt_mark_current;
  std::vector<CorrectionPair> pairs = take_all_pairs_locked();
  lock.unlock();
  if (reason == WatchEndReason::Cancelled) store_missed_pairs(c, pairs);
  log_fmt("貼った欄を読むのを終えました（{}）", edit_watch::reason_name(reason));
  if (on_display) {
    hide_pill(c);
    sync_pill(c);
  }
}

void EditPrompts::start_edit_watch(Controller& c, std::optional<WatchRequest> request, bool pill_prompts) {
  if (!request) return;
  if (c.update_pending()) return;
  if (!c.idle()) return;
  flush_prompts(c);
  c.set_paste_target(request->window);
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  std::uint64_t watch_id;
  {
    std::lock_guard lock(mutex_);
    watch_id = ++last_watch_id_;
    watch_ = WatchSlot{cancel, watch_id, pill_prompts};
  }
  const bool started = c.services.threads->spawn(
      [controller = c.shared_from_this(), self = shared_from_this(), watch_id, cancel, request = std::move(*request)] {
        pthread_setname_np(pthread_self(), "edit-watch");
        self->run_edit_watch(controller, watch_id, cancel, request);
      });
  if (!started) {
    log_fmt("貼った欄を読むスレッドを始められません: {}",
            std::make_error_code(std::errc::resource_unavailable_try_again).message());
    std::lock_guard lock(mutex_);
    if (watch_ && watch_->watch_id == watch_id) watch_.reset();
  }
}

void EditPrompts::run_edit_watch(const std::shared_ptr<Controller>& c, std::uint64_t watch_id,
                                 const std::shared_ptr<std::atomic<bool>>& cancel, const WatchRequest& request) {
  ControllerWatchHost host(c, shared_from_this(), cancel, watch_id);
  try {
    auto reader = readers_();
    if (!reader || !*reader) {
      log_line("貼った欄を読む部品を用意できません");
      host.watch_finished(WatchEndReason::Unreadable);
      return;
    }
    edit_watch::WatchState state = edit_watch::make_watch_state(
        request.text, request.window,
        [stores = stores_](const CorrectionPair& pair) { return stores->should_offer_edit_prompt(pair); });
    const std::unique_ptr<edit_watch::WatchClock> clock = edit_watch::make_watch_clock(c->services.clock);
    (void)edit_watch::watch_pasted_field(state, **reader, *clock, host);
  } catch (...) {
    log_line("貼った欄を読む処理が異常終了しました");
    try {
      host.watch_finished(WatchEndReason::Aborted);
    } catch (...) {
      log_line("貼った欄の見張りの終わりを記録できません");
    }
  }
}

edit_watch::PromptState EditPrompts::prompt_state() {
  std::lock_guard lock(mutex_);
  return prompts_;
}

std::optional<std::uint64_t> EditPrompts::running_watch() {
  std::lock_guard lock(mutex_);
  if (!watch_) return std::nullopt;
  return watch_->watch_id;
}

}  // namespace parlowen::controller
