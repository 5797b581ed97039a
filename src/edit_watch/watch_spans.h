#pragma once
// Span helpers of the edit watch: where two versions of the watched range
// differ, where a deletion can have happened, and how the range is found
// again by the text around it.
//
// Spans are in code points; context searches are in bytes of UTF-8 text.
// Pure functions; callable from any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace parlowen::edit_watch {

// The stretch where `a` and `b` differ: `start` is the common prefix length,
// and the differing parts are a[start, end_a) and b[start, end_b). The common
// suffix is counted only after the prefix.
// Example: changed_span(U"abcd", U"axd") == {1, 3, 2}
struct ChangedSpan {
  std::size_t start = 0;
  std::size_t end_a = 0;
  std::size_t end_b = 0;

  friend bool operator==(const ChangedSpan&, const ChangedSpan&) = default;
};
[[nodiscard]] ChangedSpan changed_span(std::u32string_view a, std::u32string_view b);

// When `b` can be `a` with one stretch deleted (b shorter, and its common
// prefix i and suffix s with `a`, each counted up to b's length on its own,
// cover b), the stretch [x, y] = [len(b) - s, i] of `b` where the deleted text
// can have been; nullopt otherwise.
// Example: deletion_span(U"abXcd", U"abcd") == {2, 2}
struct DeletionSpan {
  std::size_t x = 0;
  std::size_t y = 0;

  friend bool operator==(const DeletionSpan&, const DeletionSpan&) = default;
};
[[nodiscard]] std::optional<DeletionSpan> deletion_span(std::u32string_view a, std::u32string_view b);

// The byte offset just after the occurrence of `context` in `text` (taken
// from the left, not overlapping) whose end is nearest `previous_start`; the
// earlier one on a tie. nullopt when `context` does not occur. `context` must
// not be empty.
// Example: nearest_occurrence("ab_ab_ab", "ab", 5) == 5
[[nodiscard]] std::optional<std::size_t> nearest_occurrence(std::string_view text, std::string_view context,
                                                            std::size_t previous_start);

// The last / first `n` code points of `text` (all of it when shorter).
[[nodiscard]] std::string last_chars(std::string_view text, std::size_t n);
[[nodiscard]] std::string first_chars(std::string_view text, std::size_t n);

}  // namespace parlowen::edit_watch
