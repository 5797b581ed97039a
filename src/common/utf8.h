#pragma once
// UTF-8 decoding, validation, counting and slicing by code point. Every text
// position in Parlowen is a code-point index, half-open [begin, end); this is
// the one module that turns those positions into bytes and back.
//
// All functions are pure and callable from any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlowen::utf8 {

// True when `text` is well-formed UTF-8 (no overlongs, surrogates or code
// points above U+10FFFF).
[[nodiscard]] bool is_valid(std::string_view text) noexcept;

// Decodes `text` into code points, or nullopt when it is not valid UTF-8.
[[nodiscard]] std::optional<std::u32string> decode(std::string_view text);

// Decodes `text`, replacing each invalid sequence with U+FFFD.
[[nodiscard]] std::u32string decode_lossy(std::string_view text);

// Encodes code points as UTF-8. Surrogates and values above U+10FFFF become U+FFFD.
[[nodiscard]] std::string encode(std::u32string_view cps);
void append(std::string& out, char32_t cp);

// Number of code points in `text` (valid UTF-8 assumed; each invalid byte counts as one).
[[nodiscard]] std::size_t count(std::string_view text) noexcept;

// Byte offset of code point `index` in `text`; `index` past the end gives text.size().
[[nodiscard]] std::size_t byte_offset(std::string_view text, std::size_t index) noexcept;

// Code-point index of byte offset `offset` (which must lie on a code-point boundary).
[[nodiscard]] std::size_t index_of_byte(std::string_view text, std::size_t offset) noexcept;

// Returns the code points [begin, end) of `text`; `end` past the text is
// clamped, `begin` >= `end` gives "". `text` must be valid UTF-8.
// Example: slice("あいう", 1, 3) == "いう"
[[nodiscard]] std::string_view slice(std::string_view text, std::size_t begin, std::size_t end) noexcept;

// Replaces invalid sequences with U+FFFD so the result is valid UTF-8.
[[nodiscard]] std::string sanitize(std::string_view text);

}  // namespace parlowen::utf8
