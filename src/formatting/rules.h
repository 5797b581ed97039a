#pragma once
// Rule formatting of a Japanese transcript: leading hesitation words go,
// some blank runs become 、 or 。, misplaced commas and full stops go, blanks
// between Japanese characters go, and split set phrases close up. Quotations,
// numbers, identifiers and negations are never touched.
//
// Every rule looks at the raw text and yields byte ranges of it; the edits are
// applied once at the end. The pieces are public because the language-model
// pass reuses them. All functions are pure and callable from any thread.

#include <cstddef>
#include <string_view>
#include <vector>

#include "formatting/formatter.h"
#include "formatting/text_edits.h"

namespace parlowen::formatting {

// The whole rule pass. Status 0 with the edits, 1 when no rule applied, or 2
// (raw text, no ranges) when deleting the leading fillers would disturb a
// protected stretch. Example: "えーと、今日は晴れです" → "今日は晴れです", ranges {(0, 4)}.
[[nodiscard]] FormatResult format_by_rules(std::string_view text);

// Where the leading fillers end: after each of えーと えっと ええと あのー うーん えー
// followed by , or 、 and the spaces and tabs after it, repeatedly from the
// start, as long as something is left after them. `found` is cut != 0.
struct LeadingFillers {
  bool found = false;
  std::size_t cut = 0;  // byte offset
};
[[nodiscard]] LeadingFillers leading_filler_end(std::string_view text);

// Status 0 with text[cut..] and the one character range (0, chars before
// cut); or status 2 with the raw text when a protected span touches
// [0, cut) or the numbers and identifiers would differ.
[[nodiscard]] FormatResult check_removal_safe(std::string_view text, std::size_t cut);

// Comma and full-stop deletions and the blank runs that become 、 or 。,
// starting at byte `start` (the leading cut), outside protected spans.
struct PunctuationEdits {
  std::vector<ByteRange> deletions;
  std::vector<Replacement> replacements;
};
[[nodiscard]] PunctuationEdits find_punctuation_edits(std::string_view text, std::size_t start);

// Blank runs between two Japanese characters plus the set-phrase separators,
// from byte `start` on, outside protected spans; sorted and merged (touching
// ranges stay apart).
[[nodiscard]] std::vector<ByteRange> find_space_removals(std::string_view text, std::size_t start);

// Separators inside split set phrases (よろしく お願い します and the like).
[[nodiscard]] std::vector<ByteRange> find_ending_edits(std::string_view text);

// True when `s` (the rest of a transcript) begins like the continuation of the
// sentence before it (a particle, て, でしょう...) rather than a new sentence.
// Works on bytes: fewer than 3 bytes is false.
[[nodiscard]] bool starts_with_continuation(std::string_view s);

}  // namespace parlowen::formatting
