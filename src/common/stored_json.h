#pragma once
// Reading the JSON arrays the stores keep in a text column (a dictionary
// entry's variants, a history row's removed ranges): the whole text must be
// one JSON array with only JSON white space (space, tab, line feed, carriage
// return) around it, a leading byte-order mark refused, and every element
// must be readable by the caller's element reader.
//
// Pure functions; callable from any thread.

#include <concepts>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace parlowen {

// Parses `text` as a stored JSON array; the error is the parser's message,
// "byte-order mark before the JSON array" or "not a JSON array".
[[nodiscard]] std::expected<nlohmann::json, std::string> parse_stored_json_array_document(std::string_view text);

// Parses `text` as a stored JSON array and reads each element with `read`,
// which answers the element or the error text that fails the whole array.
// Example: parse_stored_json_array<int>("[1,2]", read_int) == {1, 2}
template <typename T, typename Read>
  requires std::invocable<Read&, const nlohmann::json&>
[[nodiscard]] std::expected<std::vector<T>, std::string> parse_stored_json_array(std::string_view text, Read&& read) {
  auto doc = parse_stored_json_array_document(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  std::vector<T> out;
  out.reserve(doc->size());
  for (const nlohmann::json& element : *doc) {
    std::expected<T, std::string> value = read(element);
    if (!value) return std::unexpected(std::move(value.error()));
    out.push_back(std::move(*value));
  }
  return out;
}

}  // namespace parlowen
