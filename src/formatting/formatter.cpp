// The formatting guard and the rule formatter; see formatter.h.
#include "formatting/formatter.h"

#include <exception>

#include <fmt/format.h>

#include "common/log.h"
#include "formatting/rules.h"

namespace parlowen::formatting {

std::string display_text(const FormatError& error) { return fmt::format("整形に失敗しました: {}", error.message); }

std::expected<FormatResult, FormatError> RuleFormatter::format(std::string_view text) const {
  return format_by_rules(text);
}

FormatResult unchanged_format_result(std::string_view text, FormatStatus status) {
  return FormatResult{std::string(text), {}, status};
}

FormatResult format_transcript_guarded(const Formatter& formatter, std::string_view text, bool formatting_enabled) {
  if (!formatting_enabled) return unchanged_format_result(text, FormatStatus::Disabled);
  try {
    auto result = formatter.format(text);
    if (!result) {
      log_fmt("{}。認識原文で続けます", display_text(result.error()));
      return unchanged_format_result(text, FormatStatus::Failed);
    }
    if (result->status == FormatStatus::KeptRaw) log_line("保護のため整形を取り消し、認識原文を使います");
    return std::move(*result);
  } catch (const std::exception& e) {
    log_fmt("整形が例外で止まりました（{}）。認識原文で続けます", e.what());
  } catch (...) {
    log_line("整形が例外で止まりました（理由は取れません）。認識原文で続けます");
  }
  return unchanged_format_result(text, FormatStatus::Failed);
}

}  // namespace parlowen::formatting
