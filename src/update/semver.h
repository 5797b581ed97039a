#pragma once
// Semantic version texts ("1.4.0", "2.0.0-rc.1+build.5") and their
// precedence, for deciding whether the feed offers a newer release.
//
// Pure functions; any thread.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlowen::update {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated pre-release identifiers; empty: a release
};

// Parses "MAJOR.MINOR.PATCH[-PRE][+BUILD]" strictly: numbers without leading
// zeros, identifiers of [0-9A-Za-z-], numeric pre-release identifiers without
// leading zeros. Build metadata is checked and dropped. nullopt otherwise.
[[nodiscard]] std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: numbers first, then a pre-release sorts before its release;
// pre-release identifiers compare numerically when both are numbers,
// numbers before words, words in ASCII order, a shorter list first.
// Example: 1.0.0-alpha < 1.0.0-alpha.1 < 1.0.0-beta < 1.0.0-rc.1 < 1.0.0
[[nodiscard]] std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

}  // namespace parlowen::update
