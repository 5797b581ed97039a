#pragma once
// The formatting seam: a Formatter turns a transcript into the text to paste,
// and format_transcript_guarded is the one place where the user's switch, a
// formatter's error or an exception escaping it become a status and one log
// line. The transcript is never lost: every failure gives the raw text.
//
// Threads: formatters are shared and reentrant; several post-recording threads
// may format at once.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "formatting/text_edits.h"

namespace parlowen::formatting {

enum class FormatStatus : std::uint8_t {
  Formatted = 0,  // something changed
  Unchanged = 1,  // no rule applied
  KeptRaw = 2,    // a protected stretch would have changed: the raw text
  Failed = 3,     // the raw text after a fault, or the rule result after a model failure
  Disabled = 4,   // formatting is switched off
};

struct FormatResult {
  std::string text;
  // Deleted or replaced stretches of the raw text, in characters, ascending
  // and non-overlapping.
  std::vector<CharRange> removed_ranges;
  FormatStatus status = FormatStatus::Unchanged;
  friend bool operator==(const FormatResult&, const FormatResult&) = default;
};

struct FormatError {
  std::string message;
  friend bool operator==(const FormatError&, const FormatError&) = default;
};

// "整形に失敗しました: {message}"
[[nodiscard]] std::string display_text(const FormatError& error);

class Formatter {
 public:
  virtual ~Formatter() = default;
  // Formats one transcript. May be called from several threads at once.
  [[nodiscard]] virtual std::expected<FormatResult, FormatError> format(std::string_view text) const = 0;
};

// Rules only; stateless. Never returns an error.
class RuleFormatter final : public Formatter {
 public:
  [[nodiscard]] std::expected<FormatResult, FormatError> format(std::string_view text) const override;
};

// A copy of `text` with no ranges and the given status.
[[nodiscard]] FormatResult unchanged_format_result(std::string_view text, FormatStatus status);

// Formats `text` with `formatter` unless `formatting_enabled` is false (then
// the raw text with status 4, the formatter not called, nothing logged).
// A status 2 result is logged once and passed on; an error or an exception is
// logged and gives the raw text with status 3. Never throws.
[[nodiscard]] FormatResult format_transcript_guarded(const Formatter& formatter, std::string_view text,
                                                     bool formatting_enabled);

}  // namespace parlowen::formatting
