// The edit diff; see edit_diff.h.
#include "edit/edit_diff.h"

#include <algorithm>
#include <cstddef>

#include "common/utf8.h"
#include "dictionary/matching_form.h"

namespace parlowen::edit {
namespace {

constexpr std::size_t kMaxBeforeChars = 20;
constexpr std::size_t kMaxAfterChars = 30;

bool in(char32_t c, char32_t lo, char32_t hi) noexcept { return c >= lo && c <= hi; }

bool is_katakana(char32_t c) noexcept {
  return in(c, 0x30A1, 0x30FA) || in(c, 0x30FC, 0x30FE) || in(c, 0xFF66, 0xFF9F);
}
bool is_latin_letter(char32_t c) noexcept {
  return in(c, U'A', U'Z') || in(c, U'a', U'z') || in(c, 0xFF21, 0xFF3A) || in(c, 0xFF41, 0xFF5A);
}
bool is_latin_alnum(char32_t c) noexcept {
  return is_latin_letter(c) || in(c, U'0', U'9') || in(c, 0xFF10, 0xFF19);
}
bool is_kanji(char32_t c) noexcept {
  return in(c, 0x3400, 0x4DBF) || in(c, 0x4E00, 0x9FFF) || in(c, 0xF900, 0xFAFF) || c == 0x3005;
}
bool is_hiragana(char32_t c) noexcept { return in(c, 0x3041, 0x3096) || in(c, 0x309D, 0x309F); }
bool is_word_body(char32_t c) noexcept { return is_katakana(c) || is_latin_alnum(c) || is_kanji(c); }
bool is_word_char(char32_t c) noexcept { return is_word_body(c) || is_hiragana(c); }

bool any_of(std::u32string_view s, bool (*pred)(char32_t) noexcept) { return std::ranges::any_of(s, pred); }

// A before word that is not all word bodies (it has hiragana) is offered only
// when it is a kana or Latin spelling corrected into Latin letters, such as a
// katakana rendering of a name corrected into the name.
bool mixed_before_word_acceptable(std::u32string_view before, std::u32string_view after) {
  for (char32_t c : before)
    if (!is_word_char(c)) return false;
  if (!is_katakana(before.front()) && !is_latin_alnum(before.front())) return false;
  if (!any_of(after, is_latin_letter)) return false;
  return !any_of(after, is_kanji) && !any_of(after, is_hiragana);
}

}  // namespace

std::optional<CorrectionPair> diff_edit_pair(std::u32string_view b, std::u32string_view a) {
  const std::size_t nb = b.size();
  const std::size_t na = a.size();
  const std::size_t shorter = std::min(nb, na);

  std::size_t k = 0;
  while (k < shorter && b[k] == a[k]) ++k;
  std::size_t s = 0;  // the common suffix, counted only after the prefix
  while (s < shorter - k && b[nb - 1 - s] == a[na - 1 - s]) ++s;
  std::size_t be = nb - s;
  std::size_t ae = na - s;

  if (k == be || k == ae) return std::nullopt;  // a pure insertion or deletion
  if (!any_of(b.substr(k, be - k), is_word_char) && !any_of(a.substr(k, ae - k), is_word_char))
    return std::nullopt;

  // Widen to whole words. The suffix after `be` is shared, so the new text's
  // end follows as na - nb + be.
  if (is_word_body(b[k]))
    while (k > 0 && is_word_body(b[k - 1])) --k;
  if (is_word_body(b[be - 1]))
    while (be < nb && is_word_body(b[be])) ++be;
  ae = na - nb + be;
  if (is_hiragana(a[ae - 1])) {  // the word takes its hiragana ending
    while (be < nb && is_hiragana(b[be])) ++be;
    ae = na - nb + be;
  }
  if (is_hiragana(a[k]))
    while (k > 0 && is_hiragana(b[k - 1])) --k;

  const std::u32string_view before = b.substr(k, be - k);
  const std::u32string_view after = a.substr(k, ae - k);
  if (before.size() > kMaxBeforeChars || after.size() > kMaxAfterChars) return std::nullopt;
  if (!std::ranges::all_of(before, is_word_body) && !mixed_before_word_acceptable(before, after))
    return std::nullopt;
  if (after.find_first_of(U"\n\r") != std::u32string_view::npos) return std::nullopt;
  if (!any_of(after, is_word_char)) return std::nullopt;

  CorrectionPair pair{utf8::encode(before), utf8::encode(after)};
  if (dictionary::normalize_for_matching(before) == dictionary::normalize_for_matching(after))
    return std::nullopt;
  if (dictionary::is_trivial_form(pair.before)) return std::nullopt;
  return pair;
}

std::optional<CorrectionPair> diff_edit_pair(std::string_view old_text, std::string_view new_text) {
  return diff_edit_pair(utf8::decode_lossy(old_text), utf8::decode_lossy(new_text));
}

}  // namespace parlowen::edit
