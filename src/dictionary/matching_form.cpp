// The matching form of dictionary spellings; see matching_form.h.
#include "dictionary/matching_form.h"

#include "common/utf8.h"

namespace parlowen::dictionary {

// Folds spellings one code point at a time by fixed offsets, so a form has as many elements as the
// decoded text. Both text overloads and, through them, the entry patterns rest on this one
// mapping.
char32_t normalize_code_point(char32_t cp) noexcept {
  if ((cp >= 0xFF21 && cp <= 0xFF3A) || (cp >= 0xFF41 && cp <= 0xFF5A) ||
      (cp >= 0xFF10 && cp <= 0xFF19))
    return cp - 0xFEE0;  // full-width Latin letters and digits to ASCII
  // The two blocks lie 0x60 apart: カ is U+30AB, and 0x30AB - 0x60 = 0x304B, which is か.
  if (cp >= 0x30A1 && cp <= 0x30F6) return cp - 0x60;  // katakana to hiragana
  if (cp == 0x2014 || cp == 0x2015 || cp == 0xFF70) return 0x30FC;  // dashes to the prolonged mark
  return cp;
}

std::u32string normalize_for_matching(std::u32string_view code_points) {
  std::u32string out(code_points);
  for (char32_t& cp : out) cp = normalize_code_point(cp);
  return out;
}

std::u32string normalize_for_matching(std::string_view text) {
  std::u32string out = utf8::decode_lossy(text);
  for (char32_t& cp : out) cp = normalize_code_point(cp);
  return out;
}

std::vector<std::u32string> entry_patterns(std::string_view reading,
                                           std::span<const std::string> variants,
                                           std::string_view canonical_form) {
  std::vector<std::u32string> patterns;
  // Room for the variants plus the reading and the canonical form; empty forms are skipped, so
  // fewer may be used.
  patterns.reserve(variants.size() + 2);
  auto add = [&](std::string_view text) {
    std::u32string form = normalize_for_matching(text);
    if (!form.empty()) patterns.push_back(std::move(form));
  };
  add(reading);
  for (const std::string& v : variants) add(v);
  add(canonical_form);
  return patterns;
}

}  // namespace parlowen::dictionary
