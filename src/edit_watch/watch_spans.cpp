// Span helpers of the edit watch; see watch_spans.h.
#include "edit_watch/watch_spans.h"

#include <algorithm>

#include "common/utf8.h"

namespace parlowen::edit_watch {

ChangedSpan changed_span(std::u32string_view a, std::u32string_view b) {
  const std::size_t shorter = std::min(a.size(), b.size());
  std::size_t i = 0;
  while (i < shorter && a[i] == b[i]) ++i;
  std::size_t s = 0;
  while (s < shorter - i && a[a.size() - 1 - s] == b[b.size() - 1 - s]) ++s;
  return {i, a.size() - s, b.size() - s};
}

std::optional<DeletionSpan> deletion_span(std::u32string_view a, std::u32string_view b) {
  if (b.size() >= a.size()) return std::nullopt;
  std::size_t i = 0;
  while (i < b.size() && a[i] == b[i]) ++i;
  std::size_t s = 0;
  while (s < b.size() && a[a.size() - 1 - s] == b[b.size() - 1 - s]) ++s;
  if (i + s < b.size()) return std::nullopt;
  return DeletionSpan{b.size() - s, i};
}

std::optional<std::size_t> nearest_occurrence(std::string_view text, std::string_view context,
                                              std::size_t previous_start) {
  std::optional<std::size_t> best;
  std::size_t best_distance = 0;
  for (std::size_t at = text.find(context); at != std::string_view::npos;
       at = text.find(context, at + context.size())) {
    const std::size_t end = at + context.size();
    const std::size_t distance = end > previous_start ? end - previous_start : previous_start - end;
    if (!best || distance < best_distance) {
      best = end;
      best_distance = distance;
    }
  }
  return best;
}

std::string last_chars(std::string_view text, std::size_t n) {
  const std::size_t count = utf8::count(text);
  return std::string(text.substr(utf8::byte_offset(text, count > n ? count - n : 0)));
}

std::string first_chars(std::string_view text, std::size_t n) {
  return std::string(text.substr(0, utf8::byte_offset(text, n)));
}

}  // namespace parlowen::edit_watch
