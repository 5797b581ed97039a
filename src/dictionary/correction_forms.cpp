// Predicates on the words of a correction; see correction_forms.h.
#include "dictionary/correction_forms.h"

#include <algorithm>

#include "common/utf8.h"
#include "dictionary/matching_form.h"

namespace parlowen::dictionary {

std::string chars_to_string(std::u32string_view code_points) { return utf8::encode(code_points); }

PairMatchForms pair_match_forms(const CorrectionPair& pair) {
  return {chars_to_string(normalize_for_matching(pair.before)),
          chars_to_string(normalize_for_matching(pair.after))};
}

bool matches_dictionary_entry(std::string_view text, std::span<const DictionaryEntry> entries) {
  const std::u32string form = normalize_for_matching(text);
  if (form.empty()) return false;
  for (const DictionaryEntry& e : entries) {
    for (const std::u32string& p : entry_patterns(e.reading, e.variants, e.canonical_form))
      if (p == form) return true;
  }
  return false;
}

bool is_kana_only(std::u32string_view code_points) noexcept {
  if (code_points.empty()) return false;
  return std::ranges::all_of(code_points, [](char32_t c) {
    return (c >= 0x3041 && c <= 0x3096) || (c >= 0x309D && c <= 0x309F) ||
           (c >= 0x30A1 && c <= 0x30FA) || (c >= 0x30FC && c <= 0x30FE) ||
           (c >= 0xFF66 && c <= 0xFF9F);
  });
}

bool is_kana_only(std::string_view text) { return is_kana_only(utf8::decode_lossy(text)); }

bool is_trivial_form(std::string_view text) {
  const std::u32string form = normalize_for_matching(text);
  if (form.empty()) return false;
  const auto n = std::ranges::count_if(form, [](char32_t c) { return c != 0xFF9E && c != 0xFF9F; });
  if (n == 1) return true;
  if (n <= 2 && is_kana_only(form)) return true;
  return std::ranges::all_of(form, [](char32_t c) { return c >= U'0' && c <= U'9'; });
}

}  // namespace parlowen::dictionary
