// ASCII supplement merge; see ascii_supplement.h.
#include "ascii_supplement/ascii_supplement.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "common/utf8.h"

namespace parlowen::ascii_supplement {
namespace {

// Swaps Latin-script words from a second transcript into the main one. latin_runs finds the words
// in the supplement, align ties supplement positions to main positions, and merge_ascii_supplement
// replaces the main text between each run's nearest tied neighbours. Runs are taken left to right,
// and the end of the last replaced stretch keeps later ones from overlapping it. Indices count
// code points, not bytes.
bool is_ascii_letter(char32_t c) { return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'); }
bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_ascii_alnum(char32_t c) { return is_ascii_letter(c) || is_ascii_digit(c); }

// For each supplement position, the main position it is aligned to, if any.
// The LCS table L(i, j) (suffixes from i and j) lives only inside this call.
std::vector<std::optional<std::size_t>> align(const std::u32string& m, const std::u32string& s) {
  const std::size_t n = m.size(), k = s.size(), width = k + 1;
  // The extra row and column stay zero as the base case, so the fill and the walk below may read i
  // + 1 and j + 1 unchecked. Each cell takes four bytes, so memory grows with the product of both
  // lengths.
  std::vector<std::uint32_t> table((n + 1) * width, 0);
  auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return table[i * width + j]; };
  for (std::size_t i = n; i-- > 0;)
    for (std::size_t j = k; j-- > 0;)
      at(i, j) = m[i] == s[j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));

  std::vector<std::optional<std::size_t>> aligned(k);
  std::size_t i = 0, j = 0;
  while (i < n && j < k) {
    if (m[i] == s[j]) {
      aligned[j] = i;
      ++i;
      ++j;
    } else if (at(i + 1, j) < at(i, j + 1)) {
      ++j;
    } else {
      ++i;  // on a tie the main position advances
    }
  }
  return aligned;
}

struct Run {
  std::size_t start, end;
};

std::vector<Run> latin_runs(const std::u32string& s) {
  std::vector<Run> runs;
  std::size_t p = 0;
  while (p < s.size()) {
    if (!is_ascii_letter(s[p])) {
      ++p;
      continue;
    }
    const std::size_t start = p;
    auto extend = [&] {
      while (p < s.size() && is_ascii_alnum(s[p])) ++p;
    };
    ++p;
    extend();
    // A joiner counts only with a letter or digit right after it, so a trailing period or a double
    // space ends the run.
    while (p + 1 < s.size() && (s[p] == U' ' || s[p] == U'.') && is_ascii_alnum(s[p + 1])) {
      p += 2;
      extend();
    }
    runs.push_back({start, p});
  }
  return runs;
}

}  // namespace

std::string merge_ascii_supplement(std::string_view main_text, std::string_view supplement_text) {
  const std::u32string m = utf8::decode_lossy(main_text);
  const std::u32string s = utf8::decode_lossy(supplement_text);
  const std::vector<Run> runs = latin_runs(s);
  if (runs.empty()) return std::string(main_text);
  const auto aligned = align(m, s);
  const std::size_t n = m.size();

  std::u32string out;
  std::size_t copied = 0;
  for (const Run& run : runs) {
    std::size_t left = 0;  // I: just after the nearest aligned position before the run
    for (std::size_t p = run.start; p-- > 0;) {
      if (aligned[p]) {
        left = *aligned[p] + 1;
        break;
      }
    }
    std::size_t right = n;  // H: the nearest aligned position after the run
    for (std::size_t p = run.end; p < s.size(); ++p) {
      if (aligned[p]) {
        right = *aligned[p];
        break;
      }
    }
    // Two runs with no aligned position between them share the same left; once the first has
    // replaced a non-empty stretch, the second is dropped here.
    if (left < copied || right < left) continue;
    bool has_letter = false;
    for (std::size_t p = left; p < right; ++p) has_letter = has_letter || is_ascii_letter(m[p]);
    if (has_letter || right - left >= 9) continue;

    // In the header's example the run is [5, 11), left is 4 and right is 9: four characters are
    // copied, GitHub goes in, and copied becomes 9.
    out.append(m, copied, left - copied);
    const std::u32string_view word(s.data() + run.start, run.end - run.start);
    if (word.size() <= 6) {
      for (char32_t c : word)
        if (c != U' ') out.push_back(c);
    } else {
      out.append(word);
    }
    copied = right;
  }
  out.append(m, copied, n - copied);
  return utf8::encode(out);
}

}  // namespace parlowen::ascii_supplement
