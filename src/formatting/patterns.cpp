// Character classes and regular expressions of the formatting rules; see patterns.h.
#include "formatting/patterns.h"

#include <initializer_list>
#include <stdexcept>

namespace parlowen::formatting {
namespace {

// Raw strings throughout: the identifier class needs its literal backslash
// (`\\` followed by a literal `-`), which a plain literal would silently drop.
constexpr std::string_view kQuote = R"(「[^」]*」|『[^』]*』|“[^”]*”|"[^"\n]*"|'[^'\n]*'|`[^`]*`)";
constexpr std::string_view kNumber = R"([-+−＋－]?[0-9０-９]+(?:[.,，．:/：／%％+＋−ー-][0-9０-９]+)*[%％]?)";
constexpr std::string_view kIdentifier = R"([A-Za-z][A-Za-z0-9_./:@+%#?=&~\\-]*)";
constexpr std::string_view kNegation = R"(ないで|ない|せず)";

std::string join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out.append(p);
  return out;
}

const RE2& require_compiled(const RE2& re, const char* assertion) {
  if (!re.ok()) throw std::logic_error(assertion);
  return re;
}

}  // namespace

bool is_japanese_char(char32_t c) noexcept {
  return (c >= 0x3001 && c <= 0x303F) || (c >= 0x3041 && c <= 0x309F) || (c >= 0x30A0 && c <= 0x30FF) ||
         (c >= 0x31F0 && c <= 0x31FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF61 && c <= 0xFF9F);
}

bool is_blank(char32_t c) noexcept { return c == U'\t' || c == U' ' || c == U'\u3000'; }

bool is_comma(char32_t c) noexcept { return c == U',' || c == U'、' || c == U'，'; }

bool is_sentence_mark(char32_t c) noexcept {
  return c == U'!' || c == U'?' || c == U'。' || c == U'！' || c == U'．' || c == U'？';
}

bool is_boundary_char(char32_t c) noexcept {
  return is_blank(c) || c == U'!' || c == U',' || c == U'?' || c == U'！' || c == U'，' || c == U'．' ||
         c == U'？' || c == U'、' || c == U'。';
}

const RE2& protection_regex() {
  static const RE2 re(join({kQuote, "|", kNumber, "|", kIdentifier, "|", kNegation}));
  return require_compiled(re, "保護の正規表現は書式が正しい");
}

const RE2& number_or_identifier_regex() {
  static const RE2 re(join({kNumber, "|", kIdentifier}));
  return require_compiled(re, "数字と識別子の正規表現は書式が正しい");
}

const RE2& captured_number_or_identifier_regex() {
  static const RE2 re(join({"(", kNumber, ")|", kIdentifier}));
  return require_compiled(re, "数字と識別子の正規表現は書式が正しい");
}

std::vector<RegexMatch> find_all_matches(const RE2& re, std::string_view text, std::size_t begin, std::size_t end) {
  std::vector<RegexMatch> out;
  const re2::StringPiece subject(text.data(), text.size());
  re2::StringPiece groups[2];
  const int ngroups = re.NumberOfCapturingGroups() >= 1 ? 2 : 1;
  std::size_t pos = begin;
  while (pos <= end && re.Match(subject, pos, end, RE2::UNANCHORED, groups, ngroups)) {
    const auto start = static_cast<std::size_t>(groups[0].data() - text.data());
    const std::size_t stop = start + groups[0].size();
    out.push_back({{start, stop}, ngroups == 2 && groups[1].data() != nullptr});
    // None of the patterns matches empty text; step over one byte if one ever does.
    pos = stop > start ? stop : stop + 1;
  }
  return out;
}

std::vector<ByteRange> find_protected_spans(std::string_view text) {
  std::vector<ByteRange> spans;
  for (const RegexMatch& m : find_all_matches(protection_regex(), text)) spans.push_back(m.range);
  return spans;
}

std::vector<std::string> find_numbers_and_identifiers(std::string_view text) {
  std::vector<std::string> found;
  for (const RegexMatch& m : find_all_matches(number_or_identifier_regex(), text))
    found.emplace_back(text.substr(m.range.start, m.range.end - m.range.start));
  return found;
}

bool overlaps_any(ByteRange range, const std::vector<ByteRange>& spans) noexcept {
  for (const ByteRange s : spans)
    if (overlaps(range, s)) return true;
  return false;
}

}  // namespace parlowen::formatting
