#pragma once
// A strict JSON reader for configuration files that must be rejected, not
// guessed at, when they are malformed: every value keeps its line and column,
// and the decoding helpers produce one-line messages that name the problem
// and where it stands ("missing field `url` at line 3 column 1").
//
// Objects keep every member in order, duplicates included; the decoding
// helpers report a duplicate of a key they look up. All functions are pure
// and callable from any thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parlowen::llm_model::strict_json {

struct Position {
  std::size_t line = 1;    // 1-based
  std::size_t column = 0;  // 1-based byte column of the value's first character
};

struct Value {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  Position pos;
  Position end;                 // just past the closing bracket of an array or object
  bool boolean = false;
  std::string text;             // a string's content, or a number's literal text
  std::vector<Value> items;     // array elements
  std::vector<std::pair<std::string, Value>> members;  // object members in file order
};

// Parses exactly one JSON value; after it only spaces, tabs, carriage returns
// and line feeds may follow. Fails with a message such as
// "trailing characters at line 2 column 1".
[[nodiscard]] std::expected<Value, std::string> parse(std::string_view text);

// "<message> at line L column C".
[[nodiscard]] std::string at(std::string_view message, Position pos);

// Describes a value for a wrong-type message: `string "1024"`, `floating point
// `1.5``, `integer `-1``, `map`, `sequence`, `boolean `true``, `null`.
[[nodiscard]] std::string describe(const Value& v);

// Decoding helpers. `record` names the expected type in messages, e.g.
// "struct ModelSource".
[[nodiscard]] std::expected<void, std::string> expect_object(const Value& v, std::string_view record);

// The member `key` of object `v`: "missing field `key`" (at the object's end)
// or "duplicate field `key`" (at the second occurrence).
[[nodiscard]] std::expected<const Value*, std::string> field(const Value& object, std::string_view key);

[[nodiscard]] std::expected<std::string, std::string> as_string(const Value& v);
// A non-negative whole number that fits in 64 bits; fractions, negatives and
// strings are refused.
[[nodiscard]] std::expected<std::uint64_t, std::string> as_u64(const Value& v);

}  // namespace parlowen::llm_model::strict_json
