// Dictionary matching and application; see apply.h.
#include "dictionary/apply.h"

#include <cstdint>

#include "common/utf8.h"
#include "dictionary/matching_form.h"

namespace parlowen::dictionary {
namespace {

// Only ASCII letters, digits and the underscore count, so kana and kanji next to a Latin word do
// not block a match.
bool is_word_char(char32_t c) noexcept {
  return (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || c == U'_';
}

// Rejects a match that would cut through an ASCII word. The pattern "git" fails in "digital",
// where "i" stands before it, but passes in "gitを". An end of the pattern that is not a word
// character is not checked. The pattern must not be empty.
bool passes_boundaries(std::u32string_view text, std::size_t p, std::u32string_view pattern) noexcept {
  const std::size_t end = p + pattern.size();
  if (p > 0 && is_word_char(pattern.front()) && is_word_char(text[p - 1])) return false;
  if (end < text.size() && is_word_char(pattern.back()) && is_word_char(text[end])) return false;
  return true;
}

}  // namespace

// Patterns are grouped by their first character, so the search tries only those that can begin at
// a position. Disabled entries add no pattern but keep an empty canonical form, so that
// entry_index stays valid for both lists.
DictionaryPatterns::DictionaryPatterns(std::span<const DictionaryEntry> entries) {
  canonical_forms_.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const DictionaryEntry& e = entries[i];
    canonical_forms_.push_back(e.enabled ? e.canonical_form : std::string());
    if (!e.enabled) continue;
    for (std::u32string& form : entry_patterns(e.reading, e.variants, e.canonical_form)) {
      const char32_t first = form.front();
      by_first_[first].push_back(Pattern{std::move(form), i});
    }
  }
}

std::vector<DictionaryMatch> find_dictionary_matches(std::string_view text, std::span<const DictionaryEntry> entries) {
  return find_dictionary_matches(text, DictionaryPatterns(entries));
}

// Scans from left to right and takes the longest pattern at each position, so matches come out
// ascending and without overlap. With "ab" and "abc" on "abcd", the match is [0, 3) and the scan
// goes on at 3. Positions count code points of the normalised form, yet apply_dictionary uses them
// on the decoded text, so normalisation must keep one code point for each one it reads.
std::vector<DictionaryMatch> find_dictionary_matches(std::string_view text, const DictionaryPatterns& patterns) {
  using Pattern = DictionaryPatterns::Pattern;
  const auto& by_first = patterns.by_first_;
  std::vector<DictionaryMatch> matches;
  if (by_first.empty()) return matches;
  const std::u32string form = normalize_for_matching(text);
  const std::u32string_view view(form);
  const std::size_t n = view.size();
  std::size_t p = 0;
  while (p < n) {
    const Pattern* best = nullptr;
    if (auto group = by_first.find(view[p]); group != by_first.end()) {
      for (const Pattern& pat : group->second) {
        const std::size_t len = pat.form.size();
        // Among patterns of equal length the first one stored wins, which is the one from the
        // earlier entry.
        if (best != nullptr && len <= best->form.size()) continue;  // only a longer one can win
        if (len > n - p || view.compare(p, len, pat.form) != 0) continue;
        if (!passes_boundaries(view, p, pat.form)) continue;
        best = &pat;
      }
    }
    if (best == nullptr) {
      ++p;
      continue;
    }
    matches.push_back(DictionaryMatch{p, p + best->form.size(), best->entry_index});
    p += best->form.size();
  }
  return matches;
}

// Spans must be ascending, inside the text and without overlap, or the unsigned subtraction below
// wraps. Example: "abcd" with "X" for [1, 3) gives "aXd" and one replacement with input [1, 3) and
// output [1, 2).
DictionaryResult build_dictionary_output(std::string_view text, std::span<const CanonicalSpan> spans) {
  const std::u32string input = utf8::decode_lossy(text);
  const std::u32string_view in(input);
  std::u32string out;
  out.reserve(input.size());
  DictionaryResult result;
  std::size_t copied = 0;
  for (const CanonicalSpan& span : spans) {
    out.append(in.substr(copied, span.start - copied));
    const std::u32string_view matched = in.substr(span.start, span.end - span.start);
    const std::u32string canonical = utf8::decode_lossy(span.canonical_form);
    // Text that already has the canonical form is copied and not reported; its length is
    // unchanged, so map_position needs no entry for it.
    if (matched == canonical) {
      out.append(matched);
    } else {
      const std::size_t s = out.size();
      out.append(canonical);
      result.replacements.push_back(DictionaryReplacement{
          utf8::encode(matched), std::string(span.canonical_form), {span.start, span.end}, {s, out.size()}});
    }
    copied = span.end;
  }
  out.append(in.substr(copied));
  result.text = utf8::encode(out);
  return result;
}

DictionaryResult apply_dictionary(std::string_view text, std::span<const DictionaryEntry> entries) {
  return apply_dictionary(text, DictionaryPatterns(entries));
}

DictionaryResult apply_dictionary(std::string_view text, const DictionaryPatterns& patterns) {
  const std::vector<DictionaryMatch> matches = find_dictionary_matches(text, patterns);
  std::vector<CanonicalSpan> spans;
  spans.reserve(matches.size());
  for (const DictionaryMatch& m : matches)
    spans.push_back(CanonicalSpan{patterns.canonical_forms_[m.entry_index], m.start, m.end});
  return build_dictionary_output(text, spans);
}

namespace {

enum class Edge { Start, End };

// Walks the replacements in output order and adds up how much longer the input was. For input [2,
// 4) and output [2, 7), position 8 lies behind the replacement and maps to 8 + (2 - 5) = 5. A
// position strictly inside, such as 4, has no counterpart and goes to 2 as a start or 4 as an end.
std::size_t map_position(std::size_t x, Edge edge, std::span<const DictionaryReplacement> replacements) {
  // Signed, because the shift is negative where a replacement is longer than what it replaced.
  std::int64_t shift = 0;
  for (const DictionaryReplacement& r : replacements) {
    if (x <= r.output_range.start) return static_cast<std::size_t>(static_cast<std::int64_t>(x) + shift);
    if (x < r.output_range.end) return edge == Edge::Start ? r.input_range.start : r.input_range.end;
    shift += static_cast<std::int64_t>(r.input_range.end - r.input_range.start) -
             static_cast<std::int64_t>(r.output_range.end - r.output_range.start);
  }
  return static_cast<std::size_t>(static_cast<std::int64_t>(x) + shift);
}

}  // namespace

// A range that touches part of a replacement grows to the whole original text of it: with input
// [2, 4) and output [2, 7), the range [3, 5) becomes [2, 4).
std::vector<CodePointRange> map_ranges_to_original(std::span<const CodePointRange> ranges,
                                                   std::span<const DictionaryReplacement> replacements) {
  std::vector<CodePointRange> out;
  out.reserve(ranges.size());
  for (const CodePointRange& r : ranges)
    out.push_back(CodePointRange{map_position(r.start, Edge::Start, replacements),
                                 map_position(r.end, Edge::End, replacements)});
  return out;
}

}  // namespace parlowen::dictionary
