#pragma once
// What happens to a correction the edit watch noticed after a paste: whether
// it is worth offering, remembering it as missed or dismissed, listing the
// missed ones for the settings page, and turning one into a dictionary entry
// (the word after becomes, or finds, an entry's canonical form; the word
// before becomes one of its variants).
//
// A pair's identity is its two matching forms (pair_match_forms), untrimmed.
//
// Threads and locks
//   Every function may be called from any thread. They take the dictionary
//   store's lock and the history store's lock one after the other, never
//   both at once; a caller may hold locks of its own (the controller's) that
//   come before either. Registration holds the dictionary lock from its read
//   of the entries to its write, so an edit of the same entry made through
//   the store meanwhile waits instead of being overwritten.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dictionary/correction_forms.h"
#include "dictionary/store.h"
#include "history/history_store.h"

namespace parlowen::history {

using dictionary::CorrectionPair;
using dictionary::DictionaryError;
using dictionary::DictionaryStore;

// How a prompt shown in the pill ended.
enum class PromptEnd : std::uint8_t {
  Registered,  // the user registered it; the caller made the registration
  Dismissed,   // the user declined it
  Missed,      // it went unanswered
};

// The dictionary entry a registered pair now belongs to.
struct PairRegistration {
  enum class Kind : std::uint8_t {
    NewEntry,       // a new entry was created
    EnabledEntry,   // an existing enabled entry, by this call or already before
    DisabledEntry,  // the same for a disabled entry
  };
  Kind kind = Kind::NewEntry;
  std::int64_t id = 0;

  friend bool operator==(const PairRegistration&, const PairRegistration&) = default;
};

// Whether the pair may be shown in the pill or stored as missed: not when its
// before text is already a form (canonical form, reading or variant, enabled
// or disabled entry) of the dictionary, and not when it was dismissed. A
// failed read answers false after logging
// "辞書を読めないので、登録案内を出しません: {}" or
// "閉じた組を読めないので、登録案内を出しません: {}". The after side is not
// tested against the dictionary.
[[nodiscard]] bool should_offer_edit_prompt(DictionaryStore& dictionary, HistoryStore& history,
                                            const CorrectionPair& pair);

// The missed pairs for the settings page, newest first, leaving out those
// whose before text is already in the dictionary, is too small to offer
// (is_trivial_form), or that were dismissed; the left-out rows stay stored.
// Any failure answers one error text and no partial list: the dictionary
// error's display text, or "履歴を操作できません: {}".
[[nodiscard]] std::expected<std::vector<EditPromptPair>, std::string> list_pending_missed_pairs(
    DictionaryStore& dictionary, HistoryStore& history);

// Adds the correction `before` -> `after` (texts as written; both trimmed of
// white space here) to the dictionary. When an entry's canonical form has the
// matching form of `after`, `before` is appended to its variants unless it is
// blank or already one of the entry's forms; otherwise a new enabled entry is
// created with `after` as canonical form, `before` as its one variant (none
// when blank) and as its reading when it is kana only.
// Both texts must be valid UTF-8 (the edit watch's words and stored rows are).
// Fails with Invalid when `after` is blank (nothing read or written),
// Unreadable when the entry's stored variants cannot be read, Store, or
// NotFound when the entry is deleted meanwhile by another connection.
// Example: with no entry for 「正解」, ("せいかい", "正解") creates
// {正解, reading せいかい, variants [せいかい]} and answers NewEntry.
[[nodiscard]] std::expected<PairRegistration, DictionaryError> register_pair_in_dictionary(
    DictionaryStore& dictionary, std::string_view before, std::string_view after, std::int64_t now);

// Takes a shown prompt away: Dismissed remembers it as dismissed and removes
// it from the missed pairs (each step logged on failure, the second runs
// regardless); Missed records it as a missed pair; Registered does nothing.
void settle_edit_prompt(HistoryStore& history, const CorrectionPair& pair, PromptEnd end, std::int64_t now);

// Records each pair in order as a missed pair noticed at `now`, with its texts
// exactly as given. A pair that fails is logged ("登録候補を残せません: {}")
// and the next is still recorded.
void remember_missed_pairs(HistoryStore& history, std::span<const CorrectionPair> pairs, std::int64_t now);

// Remembers the pair as dismissed at `at` (the first dismissal's time stays).
[[nodiscard]] std::expected<void, HistoryError> dismiss_pair(HistoryStore& history, const CorrectionPair& pair,
                                                            std::int64_t at);

// No missed pair has the forms the page sent.
struct MissedPairNotFound {
  friend bool operator==(const MissedPairNotFound&, const MissedPairNotFound&) = default;
};
using RegisterMissedPairError = std::variant<MissedPairNotFound, DictionaryError, HistoryError>;

// Registers the missed pair with these forms in the dictionary and, on
// success, removes it from the missed pairs (a failed removal is logged as
// "登録候補から外せません: {}" and does not change the answer). It is not
// remembered as dismissed. A failed registration leaves the missed row.
[[nodiscard]] std::expected<PairRegistration, RegisterMissedPairError> register_missed_pair_body(
    DictionaryStore& dictionary, HistoryStore& history, std::string_view before_form, std::string_view after_form,
    std::int64_t now);

}  // namespace parlowen::history
