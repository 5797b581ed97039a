#pragma once
// Deletion candidates for the language-model clean-up: hesitation fillers and
// the first half of a self-correction (書類を、いや契約書を), found by patterns
// and numbered, so the model only ever chooses ids and never writes text.
//
// Positions are byte offsets of the transcript, on character boundaries;
// "characters" in the limits below are code points. Protected stretches and
// negated clauses are never offered. All functions are pure and callable from
// any thread; the expressions are compiled once and shared read-only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formatting/text_edits.h"

namespace parlowen::llm_formatting {

using formatting::ByteRange;

// Kind of a filler candidate; kinds 0 to 8 are the restatement patterns.
inline constexpr std::uint8_t kFillerKind = 10;
// In a list of enabled kinds (never in a candidate): number restatements allowed.
inline constexpr std::uint8_t kNumberRestatementKind = 9;

struct LlmCandidate {
  std::optional<ByteRange> number_span;  // the corrected number, for a number restatement only
  std::size_t id = 0;                    // position in the sorted list
  std::size_t start = 0;                 // byte range in the transcript
  std::size_t end = 0;
  std::uint8_t kind = 0;
  friend bool operator==(const LlmCandidate&, const LlmCandidate&) = default;
};

// Candidates of `text` that start at or after byte `cut` (the leading fillers
// the rule pass already deletes) and whose kinds are `enabled`; fillers and
// restatements sorted stably by (start, end) and numbered from 0. Candidates
// may overlap each other. Never fails: an empty or fully protected text gives
// an empty list.
// Example: find_llm_candidates("玄関を、えーと、閉めてください", 0, kinds) gives one
// filler covering "えーと、".
[[nodiscard]] std::vector<LlmCandidate> find_llm_candidates(std::string_view text, std::size_t cut,
                                                            std::span<const std::uint8_t> enabled);

// One range per negation word (ないで ない せず), from the start of its clause
// to the end of the word.
[[nodiscard]] std::vector<ByteRange> find_negation_spans(std::string_view text);

// Whether `rest` repeats the ending of `first`: the first particle among the
// first 10 characters of `rest` (not its first character) equals the last
// character of `first` when that is a particle, else the character before the
// particle does. Example: same_ending("明日", "明後日に") is true (日 and 日).
[[nodiscard]] bool same_ending(std::string_view first, std::string_view rest);

// What must agree between a number and its correction: the unit (with a
// leading % when the number ends in one; ％ written as %), the sign and
// whether it has a decimal point.
struct NumberShape {
  std::string key;
  bool is_signed = false;
  bool decimal = false;
  friend bool operator==(const NumberShape&, const NumberShape&) = default;
};
[[nodiscard]] NumberShape number_shape(std::string_view number, std::string_view unit);

// Up to `count` characters of `text` ending at byte `offset` (fewer at the start).
[[nodiscard]] std::string_view text_before_context(std::string_view text, std::size_t offset, std::size_t count);
// Up to `count` characters of `text` starting at byte `offset` (fewer at the end).
[[nodiscard]] std::string_view text_after_context(std::string_view text, std::size_t offset, std::size_t count);

}  // namespace parlowen::llm_formatting
