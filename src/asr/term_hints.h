#pragma once
// Term hints: the dictionary's canonical forms turned into hotword lines for
// the supplement recogniser, each line the form's ASCII letters as
// one-letter tokens ("GitHub" → "G i t H u b"). Only letters ever reach the
// library's hotword parser.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlowen::asr {

// One dictionary entry as far as the hints need it.
struct TermEntry {
  std::string canonical_form;
  bool enabled;
};

// Where the hints come from: the user dictionary.
class TermSource {
 public:
  virtual ~TermSource() = default;
  // All entries in id order, or the dictionary error's display text.
  [[nodiscard]] virtual std::expected<std::vector<TermEntry>, std::string> list_terms() = 0;
};

// The ASCII letters (A–Z, a–z) of `term`, in order, each as its own token.
[[nodiscard]] std::vector<std::string> collect_ascii_letters(std::string_view term);

// The letters of `term` joined with single spaces; nothing when it has none.
// Examples: "Wi-Fi 6" → "W i F i"; "ぎっとはぶ" → nothing.
[[nodiscard]] std::optional<std::string> normalize_term_hint(std::string_view term);

// The hints of the enabled entries, in list order, without repeats, joined
// with "\n". Empty when the dictionary is off; a listing failure is logged as
// "{}。用語ヒントなしで認識します" and gives empty hints.
[[nodiscard]] std::string build_term_hints(bool dictionary_enabled, TermSource& source);

}  // namespace parlowen::asr
