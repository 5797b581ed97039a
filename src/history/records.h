#pragma once
// The records of history.sqlite3's history side as the program holds them: a
// dictation's row (HistoryEntry with its Outcome), a missed correction pair
// (EditPromptPair), their JSON forms for the page, and the text form of the
// removed ranges stored with each row.
//
// Pure functions; callable from any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "dictionary/apply.h"

namespace parlowen::history {

// How a dictation ended. Stored in the column "outcome" as its text.
enum class Outcome : std::uint8_t {
  Saved,                 // "saved": every row starts with it
  Pasted,                // "pasted"
  HeldTargetChanged,     // "held-target-changed"
  HeldModifiersPressed,  // "held-modifiers-pressed"
  HeldPasteFailed,       // "held-paste-failed"
  HeldEscape,            // "held-escape"
  NoSpeech,              // "no-speech"
};

// The stored and JSON text of `outcome`, e.g. "held-escape".
[[nodiscard]] std::string_view outcome_text(Outcome outcome) noexcept;
// The outcome whose text is exactly `text`; nullopt for any other text.
[[nodiscard]] std::optional<Outcome> outcome_from_text(std::string_view text) noexcept;

// A half-open range [start, end) of code points of the raw transcript that
// formatting removed.
using RemovedRange = dictionary::CodePointRange;

// One row of the table "history" as read.
struct HistoryEntry {
  std::int64_t id = 0;
  std::string raw_transcript;                 // as recognised
  std::string dictionary_applied_transcript;  // after the dictionary, before formatting
  std::string formatted_transcript;           // after formatting: the pasted text
  std::vector<RemovedRange> removed_ranges;   // empty when the stored text is unreadable
  std::uint64_t created_at_ms = 0;            // a negative stored time reads as 0
  std::optional<Outcome> outcome;             // nullopt for a text this program does not know

  friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

// {"id", "rawTranscript", "dictionaryAppliedTranscript", "formattedTranscript",
//  "removedRanges" ([[start, end], ...]), "createdAtMs", "outcome" (text or
//  null)}, in this order.
[[nodiscard]] nlohmann::ordered_json history_entry_to_json(const HistoryEntry& entry);

// The stored form of removed ranges: compact JSON without spaces.
// Example: removed_ranges_to_json({{0, 3}, {5, 7}}) == "[[0,3],[5,7]]"; no ranges give "[]".
[[nodiscard]] std::string removed_ranges_to_json(std::span<const RemovedRange> ranges);

// Parses the stored text: a JSON array of two-element arrays of unsigned
// integers, with only JSON white space (space, tab, line feed, carriage
// return) around it. The error is the parser's message. Ranges are taken as
// stored, start > end included.
[[nodiscard]] std::expected<std::vector<RemovedRange>, std::string> parse_removed_ranges(std::string_view text);

// One row of the table "missed_edit_prompts": a correction noticed after a
// paste that the user did not answer. The two forms are the pair's identity.
struct EditPromptPair {
  std::string before_form;  // the before side in matching form
  std::string after_form;   // the after side in matching form
  std::string before_text;  // the before side as written; becomes a variant when registered
  std::string after_text;   // the after side as written; becomes the canonical form
  std::uint64_t noticed_at_ms = 0;  // when last recorded; a negative stored time reads as 0

  friend bool operator==(const EditPromptPair&, const EditPromptPair&) = default;
};

// {"beforeForm", "afterForm", "beforeText", "afterText", "noticedAtMs"}, in this order.
[[nodiscard]] nlohmann::ordered_json edit_prompt_pair_to_json(const EditPromptPair& pair);

}  // namespace parlowen::history
