// The edit watch; see edit_watch.h.
#include "edit_watch/edit_watch.h"

#include <algorithm>
#include <limits>

#include "common/utf8.h"
#include "edit/edit_diff.h"
#include "edit_watch/watch_spans.h"
#include "field_reader/field_text.h"

namespace parlowen::edit_watch {
namespace {

using namespace std::chrono_literals;
using field_reader::AttachStatus;

constexpr Millis kWatchLimit = 120s;
constexpr std::uint64_t kWatchLimitSecs = 120;
constexpr Millis kPollInterval = 300ms;  // also the longest sleep between host checks
constexpr Millis kMaxBackoff = 3s;
constexpr std::uint32_t kMaxBackoffDoublings = 8;
constexpr std::size_t kMaxPairs = 3;
constexpr std::uint32_t kMaxFailedReads = 3;
constexpr std::uint32_t kSettlePolls = 3;
constexpr std::uint32_t kStablePolls = 7;
constexpr std::size_t kContextChars = 10;

class SteadyWatchClock final : public WatchClock {
 public:
  explicit SteadyWatchClock(std::shared_ptr<Clock> clock) : clock_(std::move(clock)), start_(clock_->now()) {}
  void sleep(Millis d) override { clock_->sleep_for(d); }
  Millis elapsed() override { return std::chrono::duration_cast<Millis>(clock_->now() - start_); }

 private:
  std::shared_ptr<Clock> clock_;
  SteadyTime start_;
};

void saturating_increment(std::uint32_t& n) {
  if (n != std::numeric_limits<std::uint32_t>::max()) ++n;
}

PollStep report_pair(WatchState& state, CorrectionPair pair) {
  PairMatchForms forms = dictionary::pair_match_forms(pair);
  if (std::ranges::find(state.reported, forms) != state.reported.end()) return PollContinue{};
  if (!state.filter(pair)) return PollContinue{};
  state.reported.push_back(std::move(forms));
  return PollFound{std::move(pair)};
}

std::optional<CorrectionPair> take_pending_pair(WatchLocation& location) {
  auto& pending = location.pending.pending_pair;
  if (!pending) return std::nullopt;
  CorrectionPair pair = std::move(pending->first);
  pending.reset();
  return pair;
}

// The pending pair at the end of a watch, reported unless three pairs were.
std::optional<CorrectionPair> take_final_pair(WatchState& state) {
  if (!state.location) return std::nullopt;
  std::optional<CorrectionPair> pair = take_pending_pair(*state.location);
  if (!pair || state.reported.size() >= kMaxPairs) return std::nullopt;
  PollStep step = report_pair(state, std::move(*pair));
  if (auto* found = std::get_if<PollFound>(&step)) return std::move(found->pair);
  return std::nullopt;
}

void set_pending_pair(PendingEdit& pending, const std::string& old_text, const std::string& new_text) {
  std::optional<CorrectionPair> pair = edit::diff_edit_pair(old_text, new_text);
  if (!pair && deletion_span(utf8::decode_lossy(old_text), utf8::decode_lossy(new_text)))
    pending.deletion_base = std::pair{old_text, new_text};
  else
    pending.deletion_base.reset();
  if (pair)
    pending.pending_pair = std::pair{std::move(*pair), old_text};
  else
    pending.pending_pair.reset();
  pending.stable_count = 0;
}

// The deletion-base step of a commit. Returns true when it has dealt with
// the commit (nothing is reported then).
bool commit_against_deletion(PendingEdit& pending, const std::string& old_text, const std::string& cur) {
  if (!pending.deletion_base) return false;
  const auto& [base_old, base_new] = *pending.deletion_base;
  const std::u32string bo = utf8::decode_lossy(base_old);
  const std::u32string bn = utf8::decode_lossy(base_new);
  const std::u32string c = utf8::decode_lossy(cur);

  const auto r1 = deletion_span(bo, bn);
  const auto r2 = deletion_span(c, bn);
  if (r1 && r2 && r2->x <= r1->y && r1->x <= r2->y) {
    // `cur` is the deleted-from text with something typed where text went.
    if (cur == base_old) {
      pending.deletion_base.reset();  // the user undid the deletion
      pending.pending_pair.reset();
    } else {
      std::optional<CorrectionPair> pair = edit::diff_edit_pair(bo, c);
      if (pair)
        pending.pending_pair = std::pair{std::move(*pair), base_old};
      else
        pending.pending_pair.reset();
      pending.stable_count = 0;
    }
    return true;
  }
  if (deletion_span(bo, c) && deletion_span(utf8::decode_lossy(old_text), c)) {
    pending.deletion_base->second = cur;  // the user deleted more
    pending.pending_pair.reset();
    return true;
  }
  return false;
}

// Takes `cur` (a range text that held for three polls) as settled.
PollStep commit(WatchState& state, const std::string& cur) {
  WatchLocation& loc = *state.location;
  PendingEdit& pending = loc.pending;
  const std::string old_text = loc.committed_text;
  std::optional<CorrectionPair> to_report;

  if (!commit_against_deletion(pending, old_text, cur)) {
    bool extended = false;
    if (pending.pending_pair) {
      const std::u32string base = utf8::decode_lossy(pending.pending_pair->second);
      const std::u32string old_cps = utf8::decode_lossy(old_text);
      const std::u32string cur_cps = utf8::decode_lossy(cur);
      const ChangedSpan first = changed_span(base, old_cps);  // in old's positions: [start, end_b)
      const ChangedSpan second = changed_span(old_cps, cur_cps);  // in old's positions: [start, end_a)
      const std::size_t p1 = first.start, e1 = first.end_b;
      const std::size_t p2 = second.start, e2 = second.end_a;
      const bool overlaps = p2 < e1 && p1 < e2;
      const bool touches = p2 <= e1 && p1 <= e2 && (p1 == e1 || p2 == e2);
      if (overlaps || touches) {
        const std::string base_text = pending.pending_pair->second;
        set_pending_pair(pending, base_text, cur);  // the new edit extends the pending one
        extended = true;
      } else {
        to_report = take_pending_pair(loc);
      }
    }
    if (!extended) set_pending_pair(pending, old_text, cur);
  }

  loc.committed_text = cur;
  state.settle_count = 0;
  if (to_report) return report_pair(state, std::move(*to_report));
  return PollContinue{};
}

PollStep range_lost(WatchState& state) {
  if (std::optional<CorrectionPair> pair = take_pending_pair(*state.location))
    return report_pair(state, std::move(*pair));
  return PollEnd{WatchEndReason::RangeLost};
}

// Finds the range in `text` again by its context and settles edits.
PollStep track(WatchState& state, const std::string& text) {
  WatchLocation& loc = *state.location;
  if (text.empty()) return range_lost(state);

  std::size_t pos = 0;
  if (!loc.before_context.empty()) {
    const std::optional<std::size_t> end = nearest_occurrence(text, loc.before_context, loc.range_start);
    if (!end) return range_lost(state);
    pos = *end;
  }
  std::size_t end = text.size();
  if (!loc.after_context.empty()) {
    end = text.find(loc.after_context, pos);
    if (end == std::string::npos) return range_lost(state);
  }
  std::string cur = text.substr(pos, end - pos);
  loc.range_start = pos;

  PendingEdit& pending = loc.pending;
  if (cur != loc.candidate_text) {
    loc.candidate_text = std::move(cur);
    state.settle_count = 0;
    if (pending.pending_pair) pending.stable_count = 0;
    return PollContinue{};
  }
  if (cur == loc.committed_text) {
    state.settle_count = 0;
    if (pending.pending_pair && ++pending.stable_count >= kStablePolls) {
      std::optional<CorrectionPair> pair = take_pending_pair(loc);
      return report_pair(state, std::move(*pair));
    }
    return PollContinue{};
  }
  if (++state.settle_count < kSettlePolls) return PollContinue{};
  return commit(state, cur);
}

}  // namespace

std::string_view reason_name(WatchEndReason reason) {
  switch (reason) {
    case WatchEndReason::TimeLimit: return "TimeLimit";
    case WatchEndReason::Enough: return "Enough";
    case WatchEndReason::Password: return "Password";
    case WatchEndReason::Unreadable: return "Unreadable";
    case WatchEndReason::RangeLost: return "RangeLost";
    case WatchEndReason::Cancelled: return "Cancelled";
    case WatchEndReason::Disabled: return "Disabled";
    case WatchEndReason::Aborted: return "Aborted";
  }
  return "Aborted";
}

std::unique_ptr<WatchClock> make_watch_clock(std::shared_ptr<Clock> clock) {
  return std::make_unique<SteadyWatchClock>(std::move(clock));
}

WatchState make_watch_state(std::string_view pasted_text, WindowHandle target, PairFilter filter) {
  WatchState state;
  state.expected_text = field_reader::normalize_line_breaks(pasted_text);
  state.target = target;
  state.filter = std::move(filter);
  return state;
}

PollStep poll_pasted_field(WatchState& state, field_reader::FieldReader& reader, std::uint64_t elapsed_secs) {
  // The pair count is checked before the time limit: at the limit a pending
  // pair is still reported, and that must not make a fourth one.
  if (state.reported.size() >= kMaxPairs) return PollEnd{WatchEndReason::Enough};
  if (elapsed_secs >= kWatchLimitSecs) {
    if (state.location) {
      if (std::optional<CorrectionPair> pair = take_pending_pair(*state.location))
        return report_pair(state, std::move(*pair));
    }
    return PollEnd{WatchEndReason::TimeLimit};
  }

  field_reader::Generation generation = 0;
  if (!state.location) {
    const field_reader::AttachResult attached = reader.attach_field(state.target, state.expected_text);
    switch (attached.status) {
      case AttachStatus::NotFound:
        saturating_increment(state.backoff);
        return PollContinue{};
      case AttachStatus::Password:
        return PollEnd{WatchEndReason::Password};
      case AttachStatus::Attached:
        break;
    }
    generation = attached.generation;
    if (reader.field_is_password(generation)) return PollEnd{WatchEndReason::Password};
  } else {
    generation = state.location->generation;
  }

  std::optional<std::string> text = reader.read_field_text(generation);
  if (!text) {
    if (++state.failed_reads >= kMaxFailedReads) return PollEnd{WatchEndReason::Unreadable};
    return PollContinue{};
  }
  state.failed_reads = 0;

  if (!state.location) {
    std::string shown = reader.comparable_text(generation, state.expected_text);
    const std::size_t off = text->find(shown);
    if (off == std::string::npos) {
      saturating_increment(state.backoff);
      return PollContinue{};
    }
    WatchLocation loc;
    loc.before_context = last_chars(std::string_view(*text).substr(0, off), kContextChars);
    loc.after_context = first_chars(std::string_view(*text).substr(off + shown.size()), kContextChars);
    loc.range_start = off;
    loc.committed_text = shown;
    loc.candidate_text = std::move(shown);
    loc.generation = generation;
    state.location = std::move(loc);
    state.backoff = 0;
    state.settle_count = 0;
  }
  return track(state, *text);
}

WatchEndReason watch_pasted_field(WatchState& state, field_reader::FieldReader& reader, WatchClock& clock,
                                  EditWatchHost& host) {
  WatchEndReason reason = WatchEndReason::TimeLimit;
  for (bool running = true; running;) {
    const Millis delay =
        std::min(kPollInterval * (1u << std::min(state.backoff, kMaxBackoffDoublings)), Millis(kMaxBackoff));
    const Millis elapsed = clock.elapsed();
    const Millis remaining = elapsed >= kWatchLimit ? Millis(0) : kWatchLimit - elapsed;
    Millis wait = std::min(delay, remaining);
    do {  // at least one slice, so the host is asked even at the limit
      const Millis slice = std::min(wait, kPollInterval);
      clock.sleep(slice);
      wait -= slice;
      if (host.watch_cancelled()) {
        reason = WatchEndReason::Cancelled;
        running = false;
        break;
      }
      if (!host.prompts_allowed()) {
        reason = WatchEndReason::Disabled;
        running = false;
        break;
      }
    } while (wait > Millis(0));
    if (!running) break;

    const auto secs = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(clock.elapsed()).count());
    PollStep step = poll_pasted_field(state, reader, secs);
    if (auto* found = std::get_if<PollFound>(&step)) {
      host.pair_found(std::move(found->pair));
    } else if (auto* end = std::get_if<PollEnd>(&step)) {
      reason = end->reason;
      running = false;
    }
  }

  switch (reason) {
    case WatchEndReason::Cancelled:
      if (std::optional<CorrectionPair> pair = take_final_pair(state)) host.pair_missed(std::move(*pair));
      break;
    case WatchEndReason::Disabled:
      break;  // the pending pair is dropped
    default:
      if (std::optional<CorrectionPair> pair = take_final_pair(state)) host.pair_found(std::move(*pair));
      break;
  }
  host.watch_finished(reason);
  return reason;
}

}  // namespace parlowen::edit_watch
