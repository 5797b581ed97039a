#pragma once
// Strict reading of JSON documents the program keeps or ships (settings.json,
// the language-model configuration). On top of what nlohmann-json checks it
// rejects what that library lets through or silently repairs: invalid UTF-8
// anywhere in the text, a leading byte-order mark, a key given twice in one
// object, and anything but white space after the value. Each rejection is an
// error kind, so callers can map it to their own error and text.
//
// Pure functions; callable from any thread.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace parlowen::json_strict {

enum class JsonErrorKind {
  InvalidUtf8,         // the bytes are not well-formed UTF-8 (callers usually treat it as a read failure)
  ByteOrderMark,       // the text starts with U+FEFF
  DuplicateKey,        // one object holds the same key twice, even with equal values
  TrailingCharacters,  // something other than white space follows the value
  Syntax,              // anything else the JSON grammar rejects, an empty text included
};

// Where and why a text was rejected. `line` and `column` are 1-based; the
// column counts code points. For a duplicate key the place is the second
// occurrence's opening quote.
struct JsonError {
  JsonErrorKind kind;
  std::size_t line = 1;
  std::size_t column = 1;
  std::string detail;  // the key for DuplicateKey, the parser's message for Syntax, else ""
  bool operator==(const JsonError&) const = default;
};

// One line describing the problem and its place, for the callers' messages.
// Example: describe({DuplicateKey, 3, 3, "hotkey"}) ==
//          "キー \"hotkey\" が二度あります（3 行 3 列）"
[[nodiscard]] std::string describe(const JsonError& error);

// Parses `text` as exactly one JSON value, optionally surrounded by the JSON
// white space (space, tab, line feed, carriage return). Checks in this order:
// UTF-8, byte-order mark, then the grammar with duplicate keys and trailing
// characters. Number types are kept as nlohmann reads them: 1500 is unsigned,
// -1 is a signed integer, 1500.0 and 1e3 are floating point.
[[nodiscard]] std::expected<nlohmann::json, JsonError> parse(std::string_view text);

}  // namespace parlowen::json_strict
