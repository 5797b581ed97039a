// The paste job of one dictation and the re-paste of the latest result.
#include "controller/paste_job.h"

#include <chrono>
#include <cmath>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/log.h"
#include "common/trace.h"
#include "controller/controller.h"
#include "controller/effect_runner.h"
#include "controller/notice_reason.h"
#include "controller/pill.h"
#include "pill/pill_state.h"

namespace parlowen::controller {
namespace {

using paste::PasteCode;
using paste::PasteResult;

class BackendPasteSequences final : public PasteSequences {
 public:
  explicit BackendPasteSequences(std::shared_ptr<paste::PasteBackend> backend) : backend_(std::move(backend)) {
    if (!backend_) throw std::invalid_argument("paste sequences need a backend");
  }
  PasteResult paste(std::optional<WindowHandle> target, std::string_view text) override {
    return paste::paste_with_clipboard(*backend_, target, text);
  }
  PasteResult repaste(WindowHandle window, std::string_view text) override {
    return paste::repaste_with_clipboard(*backend_, window, text);
  }

 private:
  const std::shared_ptr<paste::PasteBackend> backend_;
};

// A breakdown inside a sequence becomes the error Abnormal.
template <typename F>
PasteResult guarded_paste(F&& run) {
  try {
    return std::forward<F>(run)();
  } catch (...) {
    return std::unexpected(paste::PasteError{paste::PasteError::Kind::Abnormal, {}});
  }
}

long long whole_ms(double ms) { return std::llround(ms); }

// What the job does with each result: the history outcome, the report and the notices.
struct JobReaction {
  history::Outcome outcome;
  MessageKind message;
  std::optional<NoticeReason> notice;
  NoticeReason lost_microphone_notice;
};

JobReaction reaction_to(const PasteResult& result) {
  if (!result)
    return {history::Outcome::HeldPasteFailed, MessageKind::PasteFailed, NoticeReason::PasteFailed,
            NoticeReason::MicrophoneLostHeld};
  switch (*result) {
    case PasteCode::Pasted:
      return {history::Outcome::Pasted, MessageKind::PasteFinished, std::nullopt, NoticeReason::MicrophoneLost};
    case PasteCode::TargetNotInFront:
      return {history::Outcome::HeldTargetChanged, MessageKind::TargetChanged, NoticeReason::TargetChanged,
              NoticeReason::MicrophoneLostHeld};
    case PasteCode::EmptyText:
      return {history::Outcome::NoSpeech, MessageKind::PasteFinished, std::nullopt,
              NoticeReason::MicrophoneLostNoText};
    case PasteCode::ModifiersHeld:
      return {history::Outcome::HeldModifiersPressed, MessageKind::TargetChanged, NoticeReason::ModifiersPressed,
              NoticeReason::MicrophoneLostHeld};
    case PasteCode::WindowGone:
      return {history::Outcome::HeldTargetChanged, MessageKind::TargetChanged, NoticeReason::OriginalWindowGone,
              NoticeReason::MicrophoneLostHeld};
  }
  throw std::logic_error("unknown paste code");
}

bool pasted(const PasteResult& result) { return result && *result == PasteCode::Pasted; }

void show_notice_reason(Controller& c, NoticeReason reason) {
  (void)show_notice(c, pill::PillState::notice(notice_reason_text(reason)));
}

std::optional<WatchRequest> watch_request(Controller& c, const PasteResult& result, const std::string& text,
                                          std::optional<WindowHandle> window, bool& pill_prompts) {
  const settings::Settings settings = c.home->settings().settings_snapshot();
  pill_prompts = settings.edit_prompt_pill_enabled;
  if (text.empty() || !settings.dictionary_enabled || !settings.edit_prompt_enabled || !pasted(result) || !window)
    return std::nullopt;
  return WatchRequest{text, *window};
}

}  // namespace

std::shared_ptr<PasteSequences> make_paste_sequences(std::shared_ptr<paste::PasteBackend> backend) {
  return std::make_shared<BackendPasteSequences>(std::move(backend));
}

std::string_view paste_outcome_text(PasteOutcome outcome) noexcept {
  switch (outcome) {
    case PasteOutcome::Pasted:
      return "pasted";
    case PasteOutcome::WindowGone:
      return "window-gone";
    case PasteOutcome::Failed:
      return "failed";
    case PasteOutcome::NotAccepted:
      return "not-accepted";
  }
  return "failed";
}

void record_paste_outcome(Controller& c, DictationStores& stores, bool write, std::int64_t row,
                          const PasteResult& result, std::optional<history::Outcome> outcome) {
  const bool sound_enabled = c.home->settings().settings_snapshot().sound_enabled;
  if (pasted(result) && !c.capture_runs() && sound_enabled) play_controller_cue(c, sound::CueSound::Done);
  if (write && outcome) {
    if (auto written = stores.set_history_outcome(row, *outcome); !written) log_line(written.error());
  }
}

DictationPasteJob::DictationPasteJob(std::shared_ptr<PasteSequences> sequences, std::shared_ptr<DictationStores> stores)
    : sequences_(std::move(sequences)), stores_(std::move(stores)) {
  if (!sequences_ || !stores_) throw std::invalid_argument("the paste job needs its sequences and stores");
}

void DictationPasteJob::paste_job_thread(std::shared_ptr<Controller> controller, RecordingId id) {
  run_paste_job(*controller, id);
}

void DictationPasteJob::run_paste_job(Controller& c, RecordingId id) {
  bool reported = false;
  try {
    paste_steps(c, id, reported);
  } catch (...) {
    log_line("貼り付けの処理が異常終了しました");
    if (reported) return;
    // The job must end: without its report every later paste would wait.
    try {
      const auto dispatch = c.lock_dispatch();
      show_notice_reason(c, NoticeReason::PasteFailed);
    } catch (...) {
      log_line("貼り付けの失敗を表示できません");
    }
    try {
      handle_controller_message(c, ControllerMessage::with_id(MessageKind::PasteFailed, id));
    } catch (...) {
      log_line("貼り付けの失敗を知らせられません");
    }
  }
}

void DictationPasteJob::paste_steps(Controller& c, RecordingId id, bool& reported) {
  trace_step("paste-start", id);
  const std::optional<PreparedText> prepared = c.take_prepared(id);
  if (!prepared) {
    log_fmt("貼る文が見つかりません（番号 {}）", id);
    reported = true;
    handle_controller_message(c, ControllerMessage::with_id(MessageKind::PasteFailed, id));
    return;
  }

  const PasteResult result = guarded_paste([&] { return sequences_->paste(prepared->target, prepared->text); });
  trace_step("paste-end", id);
  if (!result) {
    log_fmt("貼り付けに失敗しました（{}）", paste::display_text(result.error()));
  } else {
    switch (*result) {
      case PasteCode::Pasted: {
        const double since_stop =
            std::chrono::duration<double, std::milli>(c.services.clock->now() - prepared->finished_at).count();
        log_fmt("停止から貼り付け完了まで {} ms（うち認識 {} ms）", whole_ms(since_stop),
                whole_ms(prepared->recognition_ms));
        break;
      }
      case PasteCode::TargetNotInFront:
        log_line("入力先が変わったので貼りませんでした");
        break;
      case PasteCode::EmptyText:
        log_fmt("認識原文が空だったので貼りませんでした（認識 {} ms）", whole_ms(prepared->recognition_ms));
        break;
      case PasteCode::ModifiersHeld:
        log_line("修飾キーが押されたままだったので貼りませんでした");
        break;
      case PasteCode::WindowGone:
        log_line("元の窓が見つからないので貼りませんでした（件の貼り付けでは通常来ない）");
        break;
    }
  }

  c.remember_latest(*prepared);

  const JobReaction reaction = reaction_to(result);
  record_paste_outcome(c, *stores_, prepared->history_row.has_value(), prepared->history_row.value_or(0), result,
                       reaction.outcome);

  const bool lost_microphone = c.take_lost_microphone(id);
  const std::optional<NoticeReason> notice = lost_microphone ? reaction.lost_microphone_notice : reaction.notice;
  if (notice) {
    const auto dispatch = c.lock_dispatch();
    show_notice_reason(c, *notice);
  }

  reported = true;
  // The outcome (and the latest result) changed the home screen: the report sends one update.
  handle_controller_message(c, ControllerMessage::with_id(reaction.message, id), true);

  bool pill_prompts = true;
  std::optional<WatchRequest> request = watch_request(c, result, prepared->text, prepared->target, pill_prompts);
  const auto dispatch = c.lock_dispatch();
  if (c.services.prompts) c.services.prompts->start_edit_watch(c, std::move(request), pill_prompts);
}

PasteOutcome DictationPasteJob::repaste_latest_result(Controller& c) {
  const auto dispatch = c.lock_dispatch();
  if (c.update_pending()) {
    log_line("更新の待ちに入っているので、貼り直しを受け付けませんでした");
    show_notice_reason(c, NoticeReason::Updating);
    return PasteOutcome::NotAccepted;
  }
  if (!c.idle()) {
    log_line("録音中か、貼り終えていない件があるので、貼り直しを受け付けませんでした");
    return PasteOutcome::NotAccepted;
  }
  const std::optional<LatestResult> latest = c.latest_result();

  std::optional<std::int64_t> entry_id;
  std::string entry_text;
  if (auto entry = stores_->latest_history_entry(); !entry) {
    log_line(entry.error());
  } else if (*entry) {
    entry_id = (*entry)->id;
    entry_text = std::move((*entry)->formatted_transcript);
  }

  PasteResult result = PasteCode::WindowGone;
  bool repasted = false;
  if (!entry_id || !latest || *entry_id != latest->history_row) {
    log_line("元の窓が見つからないので貼り直しませんでした");
  } else if (entry_text.empty()) {
    result = PasteCode::EmptyText;
    log_line("貼り直す文が空だったので貼りませんでした");
  } else {
    repasted = true;
    result = guarded_paste([&] { return sequences_->repaste(latest->target, entry_text); });
    if (!result) {
      log_fmt("貼り直しに失敗しました（{}）", paste::display_text(result.error()));
    } else {
      switch (*result) {
        case PasteCode::Pasted:
          log_line("直前の結果を元の窓へ貼り直しました");
          break;
        case PasteCode::TargetNotInFront:
          log_line("貼り直しの途中で前面が変わったので貼りませんでした");
          break;
        case PasteCode::EmptyText:
          log_line("貼り直す文が空だったので貼りませんでした");
          break;
        case PasteCode::ModifiersHeld:
          log_line("修飾キーが押されたままだったので貼り直しませんでした");
          break;
        case PasteCode::WindowGone:
          log_line("元の窓が見つからないので貼り直しませんでした");
          break;
      }
    }
  }

  record_paste_outcome(c, *stores_, entry_id.has_value(), entry_id.value_or(0), result,
                       pasted(result) ? std::optional(history::Outcome::Pasted) : std::nullopt);
  emit_home_updated(c);

  std::optional<NoticeReason> notice;
  if (!result)
    notice = NoticeReason::PasteFailed;
  else if (*result == PasteCode::TargetNotInFront)
    notice = NoticeReason::TargetChanged;
  else if (*result == PasteCode::ModifiersHeld)
    notice = NoticeReason::ModifiersPressed;
  else if (*result == PasteCode::WindowGone)
    notice = NoticeReason::OriginalWindowGone;
  if (notice) show_notice_reason(c, *notice);

  if (repasted) {
    bool pill_prompts = true;
    std::optional<WatchRequest> request = watch_request(c, result, entry_text, latest->target, pill_prompts);
    if (c.services.prompts) c.services.prompts->start_edit_watch(c, std::move(request), pill_prompts);
  }

  if (pasted(result)) return PasteOutcome::Pasted;
  if (result && (*result == PasteCode::TargetNotInFront || *result == PasteCode::WindowGone))
    return PasteOutcome::WindowGone;
  return PasteOutcome::Failed;
}

}  // namespace parlowen::controller
