#pragma once
// The edit watch: after a paste, follows the pasted stretch of the target
// field (the range) for up to 120 s and turns each settled replacement of a
// word in it into a correction pair for the controller.
//
// A watch first attaches to the field and finds the pasted text in it, backing
// off from 300 ms to 3 s between tries. Once found, it remembers up to 10
// characters on either side and polls every 300 ms, finding the range again by
// that context. An edit settles in two stages: a changed range that holds for
// three polls is committed and its word pair becomes pending; a pending pair
// is reported when the range then stays unchanged for seven polls, when a
// later edit elsewhere commits, or when the range is lost. A deletion followed
// in a later pause by typing at the same place counts as one replacement, and
// a second edit touching the first extends it. At most three pairs are
// reported, each pair (by matching forms) once, and only pairs the filter
// accepts.
//
// The watch knows time only through WatchClock and the controller only
// through EditWatchHost, so it runs on test doubles. It never logs; the host
// logs the end reason.
//
// Threads: watch_pasted_field runs on the edit-watch thread and owns its
// WatchState and FieldReader. The host's operations are called on that thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/clock.h"
#include "common/window_system.h"
#include "dictionary/correction_forms.h"
#include "field_reader/field_reader.h"

namespace parlowen::edit_watch {

using dictionary::CorrectionPair;
using dictionary::PairMatchForms;

// Why a watch ended. The values are fixed; the names appear in log lines.
enum class WatchEndReason : std::uint8_t {
  TimeLimit = 0,   // 120 s have passed
  Enough = 1,      // three pairs have been reported
  Password = 2,    // the focused field is a password field
  Unreadable = 3,  // the field failed to read three times in a row, or no reader
  RangeLost = 4,   // the pasted range can no longer be found in the field
  Cancelled = 5,   // the controller cancelled the watch (a newer paste)
  Disabled = 6,    // the settings no longer allow edit prompts
  Aborted = 7,     // the watch thread failed internally
};

// "TimeLimit", "Enough", ... as in the enumeration.
[[nodiscard]] std::string_view reason_name(WatchEndReason reason);

// Time as the watch sees it.
class WatchClock {
 public:
  virtual ~WatchClock() = default;
  // Blocks the calling thread for `d` (a test clock returns at once).
  virtual void sleep(Millis d) = 0;
  // Time since the watch began.
  [[nodiscard]] virtual Millis elapsed() = 0;
};

// A watch clock over `clock`, started now.
[[nodiscard]] std::unique_ptr<WatchClock> make_watch_clock(std::shared_ptr<Clock> clock);

// The watch's side of the controller. Called on the edit-watch thread.
class EditWatchHost {
 public:
  virtual ~EditWatchHost() = default;
  // Whether the controller cancelled this watch (a newer paste started).
  [[nodiscard]] virtual bool watch_cancelled() = 0;
  // Whether the settings still allow edit prompts.
  [[nodiscard]] virtual bool prompts_allowed() = 0;
  // A correction to offer (or store as missed when pill prompts are off).
  virtual void pair_found(CorrectionPair pair) = 0;
  // A correction found as the watch was cancelled: to be stored as missed.
  virtual void pair_missed(CorrectionPair pair) = 0;
  // The watch has ended; always the last call, exactly once.
  virtual void watch_finished(WatchEndReason reason) = 0;
};

// Decides whether a pair is worth offering (the controller passes the
// dictionary's should_offer_edit_prompt).
using PairFilter = std::function<bool(const CorrectionPair&)>;

// An edit that has settled but not yet been reported.
struct PendingEdit {
  // A pure deletion (text before, text after) that may still become a
  // replacement when the user types at the same place.
  std::optional<std::pair<std::string, std::string>> deletion_base;
  // The pair waiting to be reported, with the range text it was computed from.
  std::optional<std::pair<CorrectionPair, std::string>> pending_pair;
  // Polls for which the range has stayed at the committed text since the
  // pending pair was set.
  std::uint32_t stable_count = 0;
};

// Where the pasted range is, once it has been found in the field.
struct WatchLocation {
  std::string before_context;  // at most 10 code points just before the range
  std::string after_context;   // at most 10 code points just after it
  std::size_t range_start = 0; // byte offset into the field's text
  std::string committed_text;  // the range text last taken as settled
  std::string candidate_text;  // the range text seen at the last poll
  field_reader::Generation generation = 0;
  PendingEdit pending;
};

// Everything one watch keeps between polls.
struct WatchState {
  std::string expected_text;  // the pasted text, line breaks normalised
  WindowHandle target = kNoWindow;
  PairFilter filter;
  std::vector<PairMatchForms> reported;  // forms of the pairs reported so far
  std::optional<WatchLocation> location; // absent until the pasted text is found
  std::uint32_t settle_count = 0;
  std::uint32_t failed_reads = 0;
  std::uint32_t backoff = 0;  // attach attempts that found nothing; saturates
};

// A fresh state for a watch of `pasted_text` in `target`; `filter` must not
// be empty.
[[nodiscard]] WatchState make_watch_state(std::string_view pasted_text, WindowHandle target, PairFilter filter);

// The result of one poll.
struct PollContinue {
  friend bool operator==(const PollContinue&, const PollContinue&) = default;
};
struct PollFound {
  CorrectionPair pair;
  friend bool operator==(const PollFound&, const PollFound&) = default;
};
struct PollEnd {
  WatchEndReason reason;
  friend bool operator==(const PollEnd&, const PollEnd&) = default;
};
using PollStep = std::variant<PollContinue, PollFound, PollEnd>;

// Runs the watch until it ends, and answers why. Pairs go to the host as
// they are found; at the end a still-pending pair goes to pair_found (to
// pair_missed when cancelled, nowhere when disabled, and nowhere once three
// pairs were reported); watch_finished is called last.
WatchEndReason watch_pasted_field(WatchState& state, field_reader::FieldReader& reader, WatchClock& clock,
                                  EditWatchHost& host);

// One poll, `elapsed_secs` whole seconds into the watch: attach and locate
// the pasted text, or follow the range and settle edits.
[[nodiscard]] PollStep poll_pasted_field(WatchState& state, field_reader::FieldReader& reader,
                                         std::uint64_t elapsed_secs);

}  // namespace parlowen::edit_watch
