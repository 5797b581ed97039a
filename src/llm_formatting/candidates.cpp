// Clean-up candidates; see candidates.h.
//
// The finder works on a character table of the transcript: indices are code
// points, byte offsets come from the table. The number and identifier matches
// of the whole text are found once and reused for every restatement.
#include "llm_formatting/candidates.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "common/utf8.h"
#include "formatting/patterns.h"

namespace parlowen::llm_formatting {
namespace {

using formatting::CharTable;
using formatting::RegexMatch;

const RE2& require_compiled(const RE2& re, const char* assertion) {
  if (!re.ok()) throw std::logic_error(assertion);
  return re;
}

const RE2& negation_regex() {
  static const RE2 re(R"(ないで|ない|せず)");
  return require_compiled(re, "否定の正規表現");
}

const RE2& filler_regex() {
  static const RE2 re(R"(えーっと|えーと|ええと|えっと|えと|あのー|うーん|えー|あの)");
  return require_compiled(re, "フィラーの正規表現");
}

struct RestatementPattern {
  std::uint8_t kind;
  RE2 re;
};

// In this order; kinds 3 and 6 share a pattern and differ in their rules.
const std::array<RestatementPattern, 9>& restatement_patterns() {
  static const std::array<RestatementPattern, 9> table = {{
      {0, R"([、,][ \t]*いや)"},
      {1, R"(じゃなくて)"},
      {2, R"(ではなくて|ではなく)"},
      {3, R"([、,][ \t]*違う)"},
      {4, R"([ \t]*いや[、,])"},
      {5, R"([ \t]*違う[、,])"},
      {6, R"([、,][ \t]*違う)"},
      {7, R"(違う)"},
      {8, R"(い?や)"},
  }};
  for (const RestatementPattern& p : table) require_compiled(p.re, "言い直しの正規表現");
  return table;
}

bool is_hiragana(char32_t c) { return c >= 0x3041 && c <= 0x309F; }
bool is_katakana(char32_t c) { return c >= 0x30A1 && c <= 0x30FA; }
bool is_ideograph(char32_t c) { return c >= 0x4E00 && c <= 0x9FFF; }
bool is_space_or_tab(char32_t c) { return c == U' ' || c == U'\t'; }
bool is_ascii_or_ideographic_comma(char32_t c) { return c == U',' || c == U'、'; }

bool is_particle(char32_t c) {
  return c == U'が' || c == U'で' || c == U'と' || c == U'に' || c == U'の' || c == U'は' || c == U'へ' ||
         c == U'も' || c == U'を';
}
bool is_stop_particle(char32_t c) { return is_particle(c) || c == U'か' || c == U'や'; }

bool is_unit_char(char32_t c) {
  return c == U'%' || c == U'％' || c == U'々' || c == U'ー' || is_katakana(c) || is_ideograph(c) ||
         (is_hiragana(c) && !is_stop_particle(c));
}

bool is_clause_boundary(char32_t c) {
  return c == U'、' || c == U'。' || c == U'！' || c == U'？' || c == U'\n' || c == U'!' || c == U',' || c == U'?';
}

std::size_t skip_spaces_tabs(const CharTable& t, std::size_t i) {
  while (i < t.size() && is_space_or_tab(t.at(i))) ++i;
  return i;
}

// Index just after the nearest clause boundary before index `i`, or 0.
std::size_t clause_start_before(const CharTable& t, std::size_t i) {
  while (i > 0 && !is_clause_boundary(t.at(i - 1))) --i;
  return i;
}

std::string_view slice(std::string_view text, const CharTable& t, std::size_t from, std::size_t to) {
  return text.substr(t.offset(from), t.offset(to) - t.offset(from));
}

// The first particle among the first 10 characters of `rest` (after its
// spaces and tabs), with the character before it; none when there is no
// particle or it is the first character.
struct ParticleHit {
  char32_t particle;
  char32_t before;
};
std::optional<ParticleHit> first_particle(std::string_view rest) {
  std::size_t skip = 0;
  while (skip < rest.size() && (rest[skip] == ' ' || rest[skip] == '\t')) ++skip;
  const CharTable t(rest.substr(skip, 40));  // 10 characters fit in 40 bytes
  const std::size_t look = std::min<std::size_t>(t.size(), 10);
  for (std::size_t k = 0; k < look; ++k) {
    if (!is_particle(t.at(k))) continue;
    if (k == 0) return std::nullopt;
    return ParticleHit{t.at(k), t.at(k - 1)};
  }
  return std::nullopt;
}

// `first` without its trailing White_Space, as characters.
std::u32string trimmed_chars(std::string_view first) {
  std::u32string chars = utf8::decode_lossy(first);
  while (!chars.empty() && formatting::is_white_space(chars.back())) chars.pop_back();
  return chars;
}

// Where a restatement match's candidate ends, or none when its kind drops it.
std::optional<std::size_t> restatement_end(std::uint8_t kind, const CharTable& t, std::size_t ms, std::size_t me,
                                           std::string_view matched) {
  const std::size_t n = t.size();
  const bool has_comma = me < n && is_ascii_or_ideographic_comma(t.at(me));
  const std::size_t comma_end = has_comma ? skip_spaces_tabs(t, me + 1) : me;
  const std::size_t blank_end = skip_spaces_tabs(t, me);
  const bool ends_or_hiragana = blank_end == n || is_hiragana(t.at(blank_end));
  const auto after_de_ni_wo = [&] {
    std::size_t i = ms;
    while (i > 0 && is_space_or_tab(t.at(i - 1))) --i;
    if (i == 0) return false;
    const char32_t c = t.at(i - 1);
    return c == U'で' || c == U'に' || c == U'を';
  };
  switch (kind) {
    case 0:
      if (!has_comma && ends_or_hiragana) return std::nullopt;
      return has_comma ? comma_end : blank_end;
    case 1:
    case 2:
      return has_comma ? comma_end : blank_end;
    case 3:
      if (!has_comma) return std::nullopt;
      return comma_end;
    case 4:
      if (matched.starts_with("いや") && ms != 0 && t.at(ms - 1) == U'い') return std::nullopt;
      return blank_end;
    case 5:
      return blank_end;
    case 6:
      if (has_comma || ends_or_hiragana) return std::nullopt;
      return blank_end;
    case 7:
      if (ms == 0 || !after_de_ni_wo() || has_comma || ends_or_hiragana) return std::nullopt;
      return blank_end;
    case 8:
      if (ms == 0 || !after_de_ni_wo() || (has_comma && matched == "いや") || ends_or_hiragana) return std::nullopt;
      return has_comma ? comma_end : blank_end;
    default:
      return std::nullopt;
  }
}

class Finder {
 public:
  Finder(std::string_view text, std::size_t cut, std::span<const std::uint8_t> enabled)
      : text_(text),
        t_(text),
        cut_(cut),
        enabled_(enabled),
        numbers_(formatting::find_all_matches(formatting::captured_number_or_identifier_regex(), text)) {
    excluded_ = formatting::find_protected_spans(text);
    for (const ByteRange r : find_negation_spans(text)) excluded_.push_back(r);
  }

  std::vector<LlmCandidate> run() {
    std::vector<LlmCandidate> out;
    add_fillers(out);
    for (const RestatementPattern& p : restatement_patterns())
      for (const RegexMatch& m : formatting::find_all_matches(p.re, text_)) add_restatement(p.kind, m.range, out);
    std::stable_sort(out.begin(), out.end(), [](const LlmCandidate& a, const LlmCandidate& b) {
      return a.start != b.start ? a.start < b.start : a.end < b.end;
    });
    for (std::size_t i = 0; i < out.size(); ++i) out[i].id = i;
    return out;
  }

 private:
  bool enabled(std::uint8_t kind) const { return std::find(enabled_.begin(), enabled_.end(), kind) != enabled_.end(); }

  void add_fillers(std::vector<LlmCandidate>& out) const {
    const std::size_t n = t_.size();
    for (const RegexMatch& m : formatting::find_all_matches(filler_regex(), text_)) {
      if (m.range.start < cut_) continue;
      const std::string_view word = text_.substr(m.range.start, m.range.end - m.range.start);
      const std::size_t s = t_.index_of(m.range.start);
      std::size_t e = t_.index_of(m.range.end);
      const char32_t next = e < n ? t_.at(e) : 0;
      if (word == "えー" && next == U'っ') continue;
      if (word == "あの" && !is_ascii_or_ideographic_comma(next)) continue;
      if (word == "えと") {
        if (next == U'う') continue;
        if (s > 0) {
          const char32_t before = t_.at(s - 1);
          if (is_ideograph(before) || before == U'ー' || is_katakana(before)) continue;
        }
      }
      if (is_ascii_or_ideographic_comma(next)) e = skip_spaces_tabs(t_, e + 1);
      const ByteRange range{m.range.start, t_.offset(e)};
      if (formatting::overlaps_any(range, excluded_)) continue;
      out.push_back({std::nullopt, 0, range.start, range.end, kFillerKind});
    }
  }

  void add_restatement(std::uint8_t kind, ByteRange match, std::vector<LlmCandidate>& out) const {
    const std::size_t ms = t_.index_of(match.start);
    const std::size_t me = t_.index_of(match.end);
    const auto end = restatement_end(kind, t_, ms, me, text_.substr(match.start, match.end - match.start));
    if (!end) return;

    std::optional<LlmCandidate> found;
    if (kind != 1 && kind != 2) {
      if (const std::optional<NumberLead> lead = number_before(ms)) {
        found = number_restatement(kind, *lead, *end);
        if (!found) return;  // the number path decided: no clause path
      }
    }
    if (!found) found = clause_restatement(kind, ms, *end);
    if (!found || found->start < cut_ || !enabled(kind)) return;

    if (found->number_span) {
      if (!enabled(kNumberRestatementKind)) return;
      const ByteRange span = *found->number_span;
      for (const ByteRange x : excluded_)
        if (formatting::overlaps(x, {found->start, found->end}) && (x.start < span.start || x.end > span.end))
          return;
    } else if (formatting::overlaps_any({found->start, found->end}, excluded_)) {
      return;
    }
    out.push_back(*found);
  }

  // The corrected number N1 and its unit U1 (character indices).
  struct NumberLead {
    ByteRange number;
    std::size_t unit_start;
    std::size_t unit_end;
  };

  // The number path applies to a match starting at index `ms` when the last
  // number or identifier before the match (less its blanks) is a number,
  // followed only by a unit of at most 4 characters, and N1 to the match is
  // at most 16 characters.
  std::optional<NumberLead> number_before(std::size_t ms) const {
    std::size_t pre_end = ms;
    while (pre_end > 0 && is_space_or_tab(t_.at(pre_end - 1))) --pre_end;
    const std::optional<RegexMatch> last = last_match_before(t_.offset(pre_end));
    if (!last || !last->group1) return std::nullopt;
    const std::size_t n1_start = t_.index_of(last->range.start);
    const std::size_t unit_start = std::min(skip_spaces_tabs(t_, t_.index_of(last->range.end)), pre_end);
    if (pre_end - n1_start > 16 || pre_end - unit_start > 4) return std::nullopt;
    for (std::size_t i = unit_start; i < pre_end; ++i)
      if (!is_unit_char(t_.at(i))) return std::nullopt;
    return NumberLead{last->range, unit_start, pre_end};
  }

  // The last match of the number-or-identifier expression in text[0, end).
  std::optional<RegexMatch> last_match_before(std::size_t end) const {
    // The whole text's matches agree with the prefix's up to `end` unless one
    // of them straddles `end`; then search the prefix itself.
    std::optional<RegexMatch> last;
    for (const RegexMatch& m : numbers_) {
      if (m.range.start >= end) break;
      if (m.range.end > end) {
        const auto prefix =
            formatting::find_all_matches(formatting::captured_number_or_identifier_regex(), text_, 0, end);
        if (prefix.empty()) return std::nullopt;
        return prefix.back();
      }
      last = m;
    }
    return last;
  }

  // [N1, end) when the text after the candidate starts with a number N2 of
  // the same shape (unit, sign, decimal point) followed by a particle, a
  // sentence mark or the end of the text.
  std::optional<LlmCandidate> number_restatement(std::uint8_t kind, const NumberLead& lead, std::size_t end) const {
    const std::size_t n = t_.size();
    const std::size_t end_byte = t_.offset(end);
    // The first match after the end starts there exactly, so an anchored match finds it.
    re2::StringPiece groups[2];
    const bool matched = formatting::captured_number_or_identifier_regex().Match(
        re2::StringPiece(text_.data(), text_.size()), end_byte, text_.size(), RE2::ANCHOR_START, groups, 2);
    if (!matched || groups[1].data() == nullptr) return std::nullopt;
    const std::string_view n2(groups[0].data(), groups[0].size());

    const std::size_t u2_start = skip_spaces_tabs(t_, t_.index_of(end_byte + n2.size()));
    std::size_t u2_end = u2_start;
    while (u2_end < n && is_unit_char(t_.at(u2_end))) ++u2_end;

    const std::string_view n1 = text_.substr(lead.number.start, lead.number.end - lead.number.start);
    if (number_shape(n2, slice(text_, t_, u2_start, u2_end)) !=
        number_shape(n1, slice(text_, t_, lead.unit_start, lead.unit_end)))
      return std::nullopt;

    const std::size_t after = skip_spaces_tabs(t_, u2_end);
    if (after < n) {
      const char32_t c = t_.at(after);
      if (!is_particle(c) && c != U'。' && c != U'！' && c != U'？' && c != U'!' && c != U'?') return std::nullopt;
    }
    return LlmCandidate{lead.number, 0, lead.number.start, end_byte, kind};
  }

  // [first half, end): the first half runs from its clause start (less
  // leading whitespace) to the match and has 1 to 16 characters; except for
  // kinds 1 and 2, the text after the candidate must repeat its ending.
  std::optional<LlmCandidate> clause_restatement(std::uint8_t kind, std::size_t ms, std::size_t end) const {
    std::size_t first = clause_start_before(t_, ms);
    while (first < ms && formatting::is_white_space(t_.at(first))) ++first;
    if (ms - first < 1 || ms - first > 16) return std::nullopt;
    const LlmCandidate candidate{std::nullopt, 0, t_.offset(first), t_.offset(end), kind};
    if (kind == 1 || kind == 2) return candidate;

    const std::string_view first_half = slice(text_, t_, first, ms);
    const std::string_view rest = text_.substr(t_.offset(end));
    if (!same_ending(first_half, rest)) return std::nullopt;
    if (kind == 7) {
      // 違う alone needs the word before the particle repeated as well.
      const std::u32string trimmed = trimmed_chars(first_half);
      const std::optional<ParticleHit> hit = first_particle(rest);
      if (trimmed.size() < 2 || !hit || hit->before != trimmed[trimmed.size() - 2]) return std::nullopt;
    }
    return candidate;
  }

  std::string_view text_;
  CharTable t_;
  std::size_t cut_;
  std::span<const std::uint8_t> enabled_;
  std::vector<RegexMatch> numbers_;  // captured number-or-identifier matches of the whole text
  std::vector<ByteRange> excluded_;  // protected spans, then negation spans
};

}  // namespace

std::vector<LlmCandidate> find_llm_candidates(std::string_view text, std::size_t cut,
                                              std::span<const std::uint8_t> enabled) {
  return Finder(text, cut, enabled).run();
}

std::vector<ByteRange> find_negation_spans(std::string_view text) {
  const CharTable t(text);
  std::vector<ByteRange> spans;
  for (const RegexMatch& m : formatting::find_all_matches(negation_regex(), text))
    spans.push_back({t.offset(clause_start_before(t, t.index_of(m.range.start))), m.range.end});
  return spans;
}

bool same_ending(std::string_view first, std::string_view rest) {
  const std::u32string trimmed = trimmed_chars(first);
  if (trimmed.empty()) return false;
  const std::optional<ParticleHit> hit = first_particle(rest);
  if (!hit) return false;
  const char32_t last = trimmed.back();
  return is_particle(last) ? last == hit->particle : last == hit->before;
}

NumberShape number_shape(std::string_view number, std::string_view unit) {
  NumberShape shape;
  shape.key.reserve(unit.size() + 1);
  if (number.ends_with("%") || number.ends_with("％")) shape.key.push_back('%');
  for (std::size_t i = 0; i < unit.size();) {
    if (unit.substr(i).starts_with("％")) {
      shape.key.push_back('%');
      i += std::string_view("％").size();
    } else {
      shape.key.push_back(unit[i++]);
    }
  }
  for (std::string_view sign : {"-", "+", "−", "＋", "－"}) shape.is_signed = shape.is_signed || number.starts_with(sign);
  shape.decimal = number.find('.') != std::string_view::npos || number.find("．") != std::string_view::npos;
  return shape;
}

std::string_view text_before_context(std::string_view text, std::size_t offset, std::size_t count) {
  offset = std::min(offset, text.size());
  std::size_t begin = offset;
  for (std::size_t k = 0; k < count && begin > 0; ++k) {
    // Step back over continuation bytes to the lead byte of the previous
    // character; a sequence that does not decode to that length is a lone
    // invalid byte, one character of its own.
    std::size_t lead = begin - 1;
    while (lead > 0 && begin - lead < 4 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
    begin = utf8::byte_offset(text.substr(lead, begin - lead), 1) == begin - lead ? lead : begin - 1;
  }
  return text.substr(begin, offset - begin);
}

std::string_view text_after_context(std::string_view text, std::size_t offset, std::size_t count) {
  const std::string_view rest = text.substr(std::min(offset, text.size()));
  return rest.substr(0, utf8::byte_offset(rest, count));
}

}  // namespace parlowen::llm_formatting
