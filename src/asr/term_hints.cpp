// Term hints; see term_hints.h.
#include "asr/term_hints.h"

#include <algorithm>

#include "common/log.h"

namespace parlowen::asr {

std::vector<std::string> collect_ascii_letters(std::string_view term) {
  std::vector<std::string> letters;
  for (char c : term)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) letters.emplace_back(1, c);
  return letters;
}

std::optional<std::string> normalize_term_hint(std::string_view term) {
  const std::vector<std::string> letters = collect_ascii_letters(term);
  if (letters.empty()) return std::nullopt;
  std::string hint;
  for (const std::string& l : letters) {
    if (!hint.empty()) hint.push_back(' ');
    hint += l;
  }
  return hint;
}

std::string build_term_hints(bool dictionary_enabled, TermSource& source) {
  if (!dictionary_enabled) return {};
  auto entries = source.list_terms();
  if (!entries) {
    log_fmt("{}。用語ヒントなしで認識します", entries.error());
    return {};
  }
  std::vector<std::string> hints;
  for (const TermEntry& entry : *entries) {
    if (!entry.enabled) continue;
    auto hint = normalize_term_hint(entry.canonical_form);
    if (!hint || std::find(hints.begin(), hints.end(), *hint) != hints.end()) continue;
    hints.push_back(std::move(*hint));
  }
  std::string joined;
  for (const std::string& h : hints) {
    if (!joined.empty()) joined.push_back('\n');
    joined += h;
  }
  return joined;
}

}  // namespace parlowen::asr
