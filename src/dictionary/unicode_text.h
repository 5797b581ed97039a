#pragma once
// The two Unicode text operations the dictionary needs beyond the matching
// form: trimming by the White_Space property and full lower-casing.
//
// Pure functions; callable from any thread.

#include <string>
#include <string_view>

namespace parlowen::dictionary {

// `text` without its leading and trailing White_Space code points (U+0009 to
// U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000). U+200B and U+FEFF are not white space. The result
// is a view into `text`; `text` must be valid UTF-8.
// Example: trim_white_space("\u3000 かな\t") == "かな"
[[nodiscard]] std::string_view trim_white_space(std::string_view text) noexcept;

// `text` with the full Unicode default lower-case mapping (not locale
// specific; the result may be longer, e.g. U+0130 becomes "i" U+0307).
// Example: to_lower_full("ÀB") == "àb"
[[nodiscard]] std::string to_lower_full(std::string_view text);

}  // namespace parlowen::dictionary
