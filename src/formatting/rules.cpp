// Rule formatting; see rules.h.
#include "formatting/rules.h"

#include <array>
#include <string>

#include "formatting/patterns.h"

namespace parlowen::formatting {
namespace {

// Tried only at the very start, in this order.
constexpr std::array<std::string_view, 6> kLeadingFillers = {"えーと", "えっと", "ええと", "あのー", "うーん", "えー"};

// A blank run after one of these may become 、 …
constexpr std::array<std::string_view, 7> kClauseEndings = {"て", "ば", "けど", "けれど", "ので", "んで", "たら"};
// … or, after one of these, 。
constexpr std::array<std::string_view, 8> kSentenceEndings = {"たい", "ほしい", "欲しい", "ください",
                                                              "です", "でした", "ます", "ました"};

// Longest first (in characters); equal lengths keep this order.
constexpr std::array<std::u32string_view, 15> kSetPhrases = {
    U"よろしくお願いいたします", U"ありがとうございました", U"お世話になっております", U"ありがとうございます",
    U"よろしくお願いします",     U"おはようございます",     U"申し訳ございません",     U"申し訳ありません",
    U"お疲れさまです",           U"ございました",           U"いたしました",           U"ございます",
    U"いたします",               U"おります",               U"ください",
};

// Each entry is one kana of three UTF-8 bytes, which is why starts_with_continuation can give up
// on anything shorter.
constexpr std::array<std::string_view, 14> kContinuationChars = {"て", "で", "た", "だ", "し", "う", "ん",
                                                                 "っ", "ば", "ね", "よ", "は", "が", "を"};
// Begin with a continuation character but start a new sentence.
constexpr std::array<std::string_view, 18> kNotContinuations = {
    "でも",   "では",   "ですが", "ただ",     "たとえ", "たぶん", "だから", "だけど",   "だって",
    "しかし", "しばらく", "しっかり", "うん", "ううん", "よろしく", "ねえ", "じゃあ", "できれば",
};

// Commas count as well as blanks, so a set phrase broken by 、 closes up too. A line break is not
// in the set, so a phrase split over two lines stays split.
bool is_phrase_separator(char32_t c) {
  return c == U'\t' || c == U' ' || c == U',' || c == U'\u3000' || c == U'、' || c == U'，';
}

// Number of characters before index `i` (exclusive), walking back, until a
// boundary character or the start; and forwards from `i` (inclusive).
std::size_t run_before(const CharTable& t, std::size_t i) {
  std::size_t n = 0;
  while (i > 0 && !is_boundary_char(t.at(i - 1))) --i, ++n;
  return n;
}
std::size_t run_from(const CharTable& t, std::size_t i) {
  std::size_t n = 0;
  while (i < t.size() && !is_boundary_char(t.at(i))) ++i, ++n;
  return n;
}

// The replacement character for a blank run whose text before it is `before`, or 0.
char32_t punctuation_for(std::string_view before) {
  // No text can end in an entry of both lists, so the order of the two loops does not matter now.
  // If an added entry made both match, 、 would win.
  for (std::string_view e : kClauseEndings)
    if (before.ends_with(e)) return U'、';
  for (std::string_view e : kSentenceEndings)
    if (before.ends_with(e)) return U'。';
  // With 0 the caller records no mark, and the blank run is then simply deleted by
  // find_space_removals.
  return 0;
}

// Maximal blank runs [first, last) in character indices that neither start the
// text nor reach its end and sit between two Japanese characters.
template <typename F>
void for_each_inner_blank_run(const CharTable& t, F&& f) {
  std::size_t i = 0;
  while (i < t.size()) {
    if (!is_blank(t.at(i))) {
      ++i;
      continue;
    }
    const std::size_t first = i;
    while (i < t.size() && is_blank(t.at(i))) ++i;
    // The bounds are tested before the characters, so a run at either end of the text never reads
    // outside the table. `f` gets the index of the first blank and that of the character after the
    // run, which is always a valid index: for 今日 は that is f(2, 3).
    if (first > 0 && i < t.size() && is_japanese_char(t.at(first - 1)) && is_japanese_char(t.at(i))) f(first, i);
  }
}

}  // namespace

LeadingFillers leading_filler_end(std::string_view text) {
  std::size_t pos = 0;
  for (;;) {
    // Zero can stand for "no filler here" because a match always moves past at least a filler and
    // its comma.
    std::size_t next = 0;
    for (std::string_view filler : kLeadingFillers) {
      const std::string_view rest = text.substr(pos);
      if (!rest.starts_with(filler)) continue;
      const std::string_view after = rest.substr(filler.size());
      std::size_t comma = 0;
      if (after.starts_with(",")) comma = 1;
      else if (after.starts_with("、")) comma = std::string_view("、").size();
      // A filler without a comma is left alone, as in えーと今日は. This also lets えー fail on えーと、 since
      // と follows it.
      if (comma == 0) continue;
      next = pos + filler.size() + comma;
      while (next < text.size() && (text[next] == ' ' || text[next] == '\t')) ++next;
      break;
    }
    // A filler that would use up the text is not taken, so the cut stays where the previous round
    // put it. えーと、あのー、 gives cut 12 and keeps あのー、 while えーと、 alone gives no cut.
    if (next == 0 || next == text.size()) break;
    pos = next;
  }
  return {pos != 0, pos};
}

FormatResult check_removal_safe(std::string_view text, std::size_t cut) {
  const std::string_view candidate = text.substr(cut);
  bool safe = !overlaps_any({0, cut}, find_protected_spans(text));
  // The spans only show what the cut touches directly. Comparing the numbers and identifiers of
  // both texts also catches a cut that changes how the rest is read.
  if (safe) safe = find_numbers_and_identifiers(text) == find_numbers_and_identifiers(candidate);
  if (!safe) return unchanged_format_result(text, FormatStatus::KeptRaw);
  const CharTable table(text);
  return FormatResult{std::string(candidate), {{0, table.index_of(cut)}}, FormatStatus::Formatted};
}

// The scan covers the whole text and edits before `start` are dropped only at the end, so the
// tests on neighbouring characters see the raw text on both sides of the cut.
PunctuationEdits find_punctuation_edits(std::string_view text, std::size_t start) {
  const std::vector<ByteRange> spans = find_protected_spans(text);
  const CharTable t(text);
  const std::size_t n = t.size();
  const auto range_of = [&](std::size_t i) { return ByteRange{t.offset(i), t.offset(i + 1)}; };
  const auto skip_blanks = [&](std::size_t i) {
    while (i < n && is_blank(t.at(i))) ++i;
    return i;
  };

  PunctuationEdits found;
  // A comma right at the cut.
  const std::size_t first = t.index_of(start);
  if (first < n && is_comma(t.at(first))) found.deletions.push_back(range_of(first));

  for (std::size_t i = 0; i < n; ++i) {
    const char32_t c = t.at(i);
    if (is_comma(c) && i != 0 && i + 1 != n) {
      // A comma before a sentence mark: 本当ですか、？
      const std::size_t j = skip_blanks(i + 1);
      if (j < n && is_sentence_mark(t.at(j))) found.deletions.push_back(range_of(i));
    } else if (c == U'。' && i != 0) {
      // A full stop before a continuation: 寒いです。ね
      const char32_t before = t.at(i - 1);
      // A full stop that follows 、 or 。 is kept, so a row of stops survives: in 寒い。。ね the first is
      // followed by 。 and not by a continuation, and the second has 。 before it.
      if (is_japanese_char(before) && before != U'、' && before != U'。') {
        const std::size_t j = skip_blanks(i + 1);
        if (j < n && starts_with_continuation(text.substr(t.offset(j)))) found.deletions.push_back(range_of(i));
      }
    }
  }

  for_each_inner_blank_run(t, [&](std::size_t first_blank, std::size_t after) {
    // A mark needs at least four characters on each side, counted up to the nearest boundary
    // character. 雨が降ったので 傘を持った has seven and five and ends in ので, so its blank becomes 、. A run
    // that fails here can still be deleted as a plain blank.
    if (run_before(t, first_blank) < 4 || run_from(t, after) < 4) return;
    if (starts_with_continuation(text.substr(t.offset(after)))) return;
    const char32_t mark = punctuation_for(text.substr(0, t.offset(first_blank)));
    if (mark != 0) found.replacements.push_back({{t.offset(first_blank), t.offset(after)}, mark});
  });

  // Blanks inside a set phrase must close up and not become a mark. In お世話になって おります the text
  // before the blank ends in て and both sides are long enough, so without this test the phrase
  // would get a 、.
  const std::vector<ByteRange> endings = find_ending_edits(text);
  PunctuationEdits kept;
  for (const ByteRange d : found.deletions)
    if (d.start >= start && !overlaps_any(d, spans)) kept.deletions.push_back(d);
  for (const Replacement& r : found.replacements)
    if (r.range.start >= start && !overlaps_any(r.range, spans) && !overlaps_any(r.range, endings))
      kept.replacements.push_back(r);
  return kept;
}

// Uses the same run helper, `start` and protected spans as find_punctuation_edits, so each run
// that gets a mark there is also listed here. apply_text_edits depends on that: a mark without a
// deletion of the same bounds has no effect.
std::vector<ByteRange> find_space_removals(std::string_view text, std::size_t start) {
  const std::vector<ByteRange> spans = find_protected_spans(text);
  const CharTable t(text);
  std::vector<ByteRange> found;
  for_each_inner_blank_run(t, [&](std::size_t first, std::size_t after) {
    found.push_back({t.offset(first), t.offset(after)});
  });
  // The blank in よろしく お願いします is found by both searches as bytes (12, 13); the merge at the end
  // leaves it once.
  for (const ByteRange r : find_ending_edits(text)) found.push_back(r);

  std::vector<ByteRange> kept;
  for (const ByteRange r : found)
    if (r.start >= start && !overlaps_any(r, spans)) kept.push_back(r);
  return sort_and_merge(std::move(kept), /*join_touching=*/false);
}

std::vector<ByteRange> find_ending_edits(std::string_view text) {
  const CharTable t(text);
  const std::size_t n = t.size();
  std::vector<ByteRange> out;
  std::vector<ByteRange> separators;
  std::size_t pos = 0;
  while (pos < n) {
    std::size_t matched_end = 0;
    // No phrase in the table is a prefix of another, so at most one can match at a position. If
    // one were added, the table order would decide.
    for (std::u32string_view phrase : kSetPhrases) {
      if (t.at(pos) != phrase.front()) continue;
      // A phrase that fails halfway leaves separators behind. On よろしく お願いします the first phrase
      // records the blank and then fails at し, so the next attempt must start empty.
      separators.clear();
      std::size_t j = pos + 1;
      bool ok = true;
      for (std::size_t k = 1; k < phrase.size() && ok; ++k) {
        const std::size_t run = j;
        while (j < n && is_phrase_separator(t.at(j))) ++j;
        if (j < n && t.at(j) == phrase[k]) {
          if (j > run) separators.push_back({t.offset(run), t.offset(j)});
          ++j;
        } else {
          ok = false;
        }
      }
      if (ok) {
        matched_end = j;
        break;
      }
    }
    if (matched_end != 0) {
      out.insert(out.end(), separators.begin(), separators.end());
      // Jumping past the match keeps ございます inside a matched ありがとうございます from being matched again
      // and its separators from being listed twice.
      pos = matched_end;
    } else {
      ++pos;
    }
  }
  return out;
}

bool starts_with_continuation(std::string_view s) {
  if (s.size() < 3) return false;
  bool starts = false;
  for (std::string_view c : kContinuationChars) starts = starts || s.starts_with(c);
  // These two openings take six bytes, hence the separate length test.
  if (!starts && s.size() >= 6) starts = s.starts_with("かっ") || s.starts_with("じゃ");
  if (!starts) return false;
  // Three to five bytes cannot hold any word of the exception list, the shortest of which takes
  // six.
  if (s.size() < 6) return true;
  // でも寒い is rejected here although it begins with で, while でしょう matches no exception and stays a
  // continuation.
  for (std::string_view word : kNotContinuations)
    if (s.starts_with(word)) return false;
  // はい counts as an answer only when it ends the text or a listed mark follows, so はい、 is a new
  // sentence but はいけない continues the one before.
  if (s.starts_with("はい")) {
    const std::string_view next = s.substr(std::string_view("はい").size());
    if (next.empty()) return false;
    for (std::string_view mark : {"！", "，", "．", "？", "!", ",", "?", "、", "。"})
      if (next.starts_with(mark)) return false;
  }
  return true;
}

FormatResult format_by_rules(std::string_view text) {
  std::vector<ByteRange> deletions;
  std::size_t start = 0;
  if (const LeadingFillers lead = leading_filler_end(text); lead.found) {
    FormatResult safe = check_removal_safe(text, lead.cut);
    // An unsafe filler cut ends the whole pass: no other rule is applied to the text.
    if (safe.status == FormatStatus::KeptRaw) return safe;
    // Only the status of `safe` is used. The cut joins the other deletions so that all offsets
    // keep referring to the raw text.
    deletions.push_back({0, lead.cut});
    start = lead.cut;
  }
  PunctuationEdits punctuation = find_punctuation_edits(text, start);
  const std::vector<ByteRange> spaces = find_space_removals(text, start);
  deletions.insert(deletions.end(), spaces.begin(), spaces.end());
  deletions.insert(deletions.end(), punctuation.deletions.begin(), punctuation.deletions.end());
  // Replacements need no test of their own, since each one has its deletion among `spaces`.
  if (deletions.empty()) return unchanged_format_result(text, FormatStatus::Unchanged);

  // Touching ranges stay apart because joining would change their bounds, and a replacement is
  // found only by exact bounds. えーと、雨が降ったので 傘を持った yields deletions (0, 12) and (33, 34), the
  // second replaced by 、, and reports the character ranges (0, 4) and (11, 12).
  const std::vector<ByteRange> merged = sort_and_merge(std::move(deletions), /*join_touching=*/false);
  return FormatResult{apply_text_edits(text, merged, punctuation.replacements), to_char_ranges(text, merged),
                      FormatStatus::Formatted};
}

}  // namespace parlowen::formatting
