#pragma once
// The JSON forms of the dictionary's records as the page sends and receives
// them: DictionaryEntry and DictionaryList out (keys in a fixed order),
// EntryInput in (an object with all five keys, or an array of the five values).

#include <optional>

#include <nlohmann/json.hpp>

#include "dictionary/entry.h"
#include "dictionary/store.h"

namespace parlowen::dictionary {

// {"id", "canonicalForm", "reading", "variants", "variantsUnreadable",
//  "description", "enabled", "createdAtMs", "updatedAtMs"}, in this order.
[[nodiscard]] nlohmann::ordered_json entry_to_json(const DictionaryEntry& entry);
// {"entries", "total", "unsaved"}, in this order.
[[nodiscard]] nlohmann::ordered_json list_to_json(const DictionaryList& list);

// Reads an EntryInput from an object with the keys "canonicalForm",
// "reading", "description" (strings), "variants" (array of strings) and
// "enabled" (boolean), other keys ignored; or from an array of exactly these
// five values in that order. nullopt when a key is missing or a value has
// another JSON type.
template <typename Json>
[[nodiscard]] std::optional<EntryInput> entry_input_from_json(const Json& value);

// ---- implementation ----

namespace detail {
template <typename Json>
std::optional<EntryInput> entry_input_from_values(const Json& canonical, const Json& reading, const Json& variants,
                                                  const Json& description, const Json& enabled) {
  if (!canonical.is_string() || !reading.is_string() || !variants.is_array() || !description.is_string() ||
      !enabled.is_boolean())
    return std::nullopt;
  EntryInput input;
  input.canonical_form = canonical.template get<std::string>();
  input.reading = reading.template get<std::string>();
  for (const auto& v : variants) {
    if (!v.is_string()) return std::nullopt;
    input.variants.push_back(v.template get<std::string>());
  }
  input.description = description.template get<std::string>();
  input.enabled = enabled.template get<bool>();
  return input;
}
}  // namespace detail

template <typename Json>
std::optional<EntryInput> entry_input_from_json(const Json& value) {
  if (value.is_array()) {
    if (value.size() != 5) return std::nullopt;
    return detail::entry_input_from_values(value[0], value[1], value[2], value[3], value[4]);
  }
  if (!value.is_object()) return std::nullopt;
  for (const char* key : {"canonicalForm", "reading", "variants", "description", "enabled"})
    if (!value.contains(key)) return std::nullopt;
  return detail::entry_input_from_values(value["canonicalForm"], value["reading"], value["variants"],
                                         value["description"], value["enabled"]);
}

}  // namespace parlowen::dictionary
