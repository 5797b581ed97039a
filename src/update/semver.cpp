/*
 * Parsing peels a version text from the back: build metadata is cut off first, then the
 * pre-release list, and what is left must be exactly three numbers. One splitter serves all three
 * parts, each with its own validity test, and a single bad piece refuses the whole text.
 * Comparison works on the parsed form and relies on the parser having refused leading zeros.
 */
#include "update/semver.h"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace parlowen::update {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
  });
}

// Digits that overflow 64 bits are refused like malformed ones, so 18446744073709551616 gives
// nullopt instead of wrapping.
std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Splits `s` at `sep`; every part must satisfy `valid`.
template <typename Valid>
std::optional<std::vector<std::string>> split_checked(std::string_view s, char sep, Valid valid) {
  std::vector<std::string> parts;
  for (;;) {
    const std::size_t at = s.find(sep);
    // Without a further separator `at` is npos and substr takes the rest. A trailing separator
    // leaves an empty last part, which the validity tests here refuse: "1.2." fails.
    const std::string_view part = s.substr(0, at);
    if (!valid(part)) return std::nullopt;
    parts.emplace_back(part);
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  // This has to precede the search for '-', since build metadata may hold hyphens: in "1.0.0+a-b"
  // the hyphen starts no pre-release.
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    if (!split_checked(text.substr(plus + 1), '.', is_identifier)) return std::nullopt;
    text = text.substr(0, plus);
  }
  SemVer v;
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    auto pre = split_checked(text.substr(dash + 1), '.', [](std::string_view id) {
      return is_identifier(id) && !(is_digits(id) && id.size() > 1 && id[0] == '0');
    });
    if (!pre) return std::nullopt;
    v.pre = std::move(*pre);
    text = text.substr(0, dash);
  }
  auto core = split_checked(text, '.', [](std::string_view n) { return parse_number(n).has_value(); });
  if (!core || core->size() != 3) return std::nullopt;
  v.major = *parse_number((*core)[0]);
  v.minor = *parse_number((*core)[1]);
  v.patch = *parse_number((*core)[2]);
  return v;
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
  // false orders before true, so the side with an empty list, the release, is the greater; two
  // releases are equal.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() <=> b.pre.empty();
  for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
    const std::string& x = a.pre[i];
    const std::string& y = b.pre[i];
    const bool xn = is_digits(x), yn = is_digits(y);
    // Numeric identifiers stay text, so their length is unbounded: "9" sorts before "10" by size
    // alone.
    if (xn && yn) {
      // Equal-length digit strings without leading zeros compare like numbers.
      if (auto c = x.size() <=> y.size(); c != 0) return c;
      if (auto c = x <=> y; c != 0) return c;
    } else if (xn != yn) {
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x <=> y; c != 0) {
      return c;
    }
  }
  return a.pre.size() <=> b.pre.size();
}

}  // namespace parlowen::update
