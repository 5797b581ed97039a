// Character table and edit helpers; see text_edits.h.
#include "formatting/text_edits.h"

#include <algorithm>
#include <stdexcept>

#include "common/utf8.h"

namespace parlowen::formatting {
namespace {

// The code point of a sequence that utf8::byte_offset already measured as
// `len` bytes; a length of 1 on a non-ASCII byte is an invalid byte.
char32_t decode_measured(std::string_view text, std::size_t i, std::size_t len) noexcept {
  // Going through unsigned char keeps bytes from 0x80 up from being sign-extended where char is
  // signed.
  const auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(text[i + k])); };
  switch (len) {
    case 1: return b(0) < 0x80 ? b(0) : U'\uFFFD';
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    // あ is E3 81 82, which gives 0x3000 | 0x40 | 0x02 = 0x3042.
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

}  // namespace

bool is_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_blank_text(std::string_view text) noexcept {
  // An invalid byte decodes to U+FFFD, which is not white space, so a text holding one is not
  // blank.
  const CharTable table(text);
  for (std::size_t i = 0; i < table.size(); ++i)
    if (!is_white_space(table.at(i))) return false;
  return true;
}

CharTable::CharTable(std::string_view text) {
  // A text never has more characters than bytes, so neither vector grows again while it is filled.
  chars_.reserve(text.size());
  offsets_.reserve(text.size() + 1);
  std::size_t i = 0;
  while (i < text.size()) {
    // byte_offset(…, 1) is the length of the first sequence (1 when invalid).
    const std::size_t len = utf8::byte_offset(text.substr(i, 4), 1);
    offsets_.push_back(i);
    chars_.push_back(decode_measured(text, i, len));
    i += len;
  }
  // The extra entry lets callers take offset(i + 1) as the end of the last character too. An empty
  // text has just this one entry, 0.
  offsets_.push_back(text.size());
}

std::size_t CharTable::index_of(std::size_t byte) const noexcept {
  // A byte inside a character rounds up to the next one: "aあ" has offsets 0, 1, 4, so byte 2 gives
  // index 2. The search runs off the end only for a byte beyond the text, which is clamped to
  // size().
  const auto it = std::lower_bound(offsets_.begin(), offsets_.end(), byte);
  return it == offsets_.end() ? size() : static_cast<std::size_t>(it - offsets_.begin());
}

std::vector<ByteRange> sort_and_merge(std::vector<ByteRange> ranges, bool join_touching) {
  std::sort(ranges.begin(), ranges.end(),
            [](ByteRange a, ByteRange b) { return a.start != b.start ? a.start < b.start : a.end < b.end; });
  std::vector<ByteRange> merged;
  merged.reserve(ranges.size());
  for (const ByteRange r : ranges) {
    if (!merged.empty() && (r.start < merged.back().end || (join_touching && r.start == merged.back().end))) {
      // The larger end is kept because a later range may lie wholly inside the kept one: (0, 9)
      // followed by (3, 6) must stay (0, 9).
      merged.back().end = std::max(merged.back().end, r.end);
    } else {
      merged.push_back(r);
    }
  }
  return merged;
}

std::string apply_text_edits(std::string_view text, const std::vector<ByteRange>& deletions,
                             const std::vector<Replacement>& replacements) {
  std::string out;
  out.reserve(text.size());
  // End of the last deletion handled; everything before it has been copied or dropped. The check
  // in the loop compares each start with it, which is why callers sort and merge first.
  std::size_t copied = 0;
  for (const ByteRange d : deletions) {
    // Out-of-order or out-of-text ranges are a defect of the caller, never input.
    if (d.start < copied || d.end < d.start || d.end > text.size())
      throw std::logic_error("削除範囲は昇順で重ならない");
    out.append(text.substr(copied, d.start - copied));
    // Both bounds must be equal. For "a b" with deletion (1, 2) and 、 on the same range the result
    // is "a、b"; a replacement on (1, 3) would be ignored and the blank just dropped.
    const auto r = std::find_if(replacements.begin(), replacements.end(),
                                [d](const Replacement& x) { return x.range == d; });
    if (r != replacements.end()) utf8::append(out, r->ch);
    copied = d.end;
  }
  out.append(text.substr(copied));
  return out;
}

std::vector<CharRange> to_char_ranges(std::string_view text, const std::vector<ByteRange>& ranges) {
  // One table serves all the ranges, so the text is decoded once however many there are.
  const CharTable table(text);
  std::vector<CharRange> out;
  out.reserve(ranges.size());
  for (const ByteRange r : ranges) out.push_back({table.index_of(r.start), table.index_of(r.end)});
  return out;
}

}  // namespace parlowen::formatting
