// Trimming and lower-casing; see unicode_text.h.
//
// Trimming compares UTF-8 byte sequences: every White_Space code point is a
// complete sequence that starts with an ASCII or a lead byte, so in valid
// UTF-8 a match at either end is always a whole character.
#include "dictionary/unicode_text.h"

#include <array>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace parlowen::dictionary {
namespace {

constexpr std::array<std::string_view, 25> kWhiteSpace = {
    "\t", "\n", "\v", "\f", "\r", " ",
    "\xC2\x85",      // U+0085
    "\xC2\xA0",      // U+00A0
    "\xE1\x9A\x80",  // U+1680
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
    "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",  // U+2000-200A
    "\xE2\x80\xA8",  // U+2028
    "\xE2\x80\xA9",  // U+2029
    "\xE2\x80\xAF",  // U+202F
    "\xE2\x81\x9F",  // U+205F
    "\xE3\x80\x80",  // U+3000
};

std::size_t leading_space(std::string_view text) noexcept {
  for (std::string_view ws : kWhiteSpace)
    if (text.starts_with(ws)) return ws.size();
  return 0;
}

std::size_t trailing_space(std::string_view text) noexcept {
  for (std::string_view ws : kWhiteSpace)
    if (text.ends_with(ws)) return ws.size();
  return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) noexcept {
  while (std::size_t n = leading_space(text)) text.remove_prefix(n);
  while (std::size_t n = trailing_space(text)) text.remove_suffix(n);
  return text;
}

std::string to_lower_full(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

}  // namespace parlowen::dictionary
