// Strict reading of command inputs; see inputs.h.
#include "commands/inputs.h"

#include <limits>

#include <fmt/format.h>

namespace parlowen::commands {

namespace {
// A JSON integer that is not negative. nlohmann reads every non-negative
// integer of a text as unsigned and negatives as signed; values built in code
// from a signed C++ integer are signed even when not negative. Fractions and
// numbers past 2^64-1 are floating point and never count.
std::optional<std::uint64_t> non_negative_integer(const nlohmann::json& v) {
  // Tested first because is_number_integer() also holds for unsigned values. Reading 2^63 as a
  // signed 64-bit integer would turn it negative, and the value would be refused.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}
}  // namespace

// Finds an argument for the typed readers and records the error when it is missing. The pointer
// leads into args_, so it is valid only as long as this Inputs. A key present with null is found
// here, and the reader then judges its type.
const nlohmann::json* Inputs::lookup(std::string_view key) {
  if (!error_.empty()) return nullptr;
  if (args_.is_object()) {
    const auto it = args_.find(key);
    if (it != args_.end()) return &*it;
  }
  error_ = fmt::format("command {} is missing its argument `{}`", command_, key);
  return nullptr;
}

void Inputs::report_invalid(std::string_view key, std::string_view expected) {
  // Writes only when no error is held yet, which keeps the first failure as the answer whatever is
  // reported later.
  if (error_.empty()) error_ = fmt::format("argument `{}` of command {} must be {}", key, command_, expected);
}

void Inputs::missing_record(std::string_view param) {
  if (error_.empty())
    error_ = fmt::format("command {} needs `{}`, which the program has not set up", command_, param);
}

std::optional<bool> Inputs::boolean(std::string_view key) {
  const nlohmann::json* v = lookup(key);
  if (v == nullptr) return std::nullopt;
  if (!v->is_boolean()) {
    report_invalid(key, "a boolean");
    return std::nullopt;
  }
  return v->get<bool>();
}

std::optional<std::string> Inputs::text(std::string_view key) {
  const nlohmann::json* v = lookup(key);
  if (v == nullptr) return std::nullopt;
  if (!v->is_string()) {
    report_invalid(key, "a string");
    return std::nullopt;
  }
  return v->get<std::string>();
}

// The outer optional is empty on failure, the inner one when there is no text. It does not use
// lookup(), which would record an error for a missing key, and so checks for an earlier error
// itself.
std::optional<std::optional<std::string>> Inputs::optional_text(std::string_view key) {
  if (!error_.empty()) return std::nullopt;
  if (!args_.is_object() || !args_.contains(key)) return std::optional<std::string>();
  // Needs the contains() check above: on a const object, operator[] must not be given a key that
  // is absent.
  const nlohmann::json& v = args_[std::string(key)];
  if (v.is_null()) return std::optional<std::string>();
  if (!v.is_string()) {
    report_invalid(key, "a string or null");
    return std::nullopt;
  }
  return std::optional<std::string>(v.get<std::string>());
}

std::optional<std::uint64_t> Inputs::u64(std::string_view key) {
  const nlohmann::json* v = lookup(key);
  if (v == nullptr) return std::nullopt;
  const auto n = non_negative_integer(*v);
  if (!n) report_invalid(key, "an unsigned 64-bit integer");
  return n;
}

std::optional<std::int64_t> Inputs::i64(std::string_view key) {
  const nlohmann::json* v = lookup(key);
  if (v == nullptr) return std::nullopt;
  // Takes negatives, and signed values built in code, as they are. A non-negative number from
  // parsed text, such as 5, is unsigned and goes through the range check below.
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<std::int64_t>();
  // The limit keeps the cast exact: 9223372036854775807 is accepted, and 9223372036854775808 falls
  // through to the error.
  if (const auto n = non_negative_integer(*v); n && *n <= std::numeric_limits<std::int64_t>::max())
    return static_cast<std::int64_t>(*n);
  report_invalid(key, "a signed 64-bit integer");
  return std::nullopt;
}

std::optional<std::uint32_t> Inputs::u32(std::string_view key) {
  const nlohmann::json* v = lookup(key);
  if (v == nullptr) return std::nullopt;
  const auto n = non_negative_integer(*v);
  // The range is checked before narrowing: 4294967295 passes, while 4294967296 is refused and not
  // wrapped to 0.
  if (!n || *n > std::numeric_limits<std::uint32_t>::max()) {
    report_invalid(key, "an unsigned 32-bit integer");
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(*n);
}

std::optional<std::vector<std::string>> Inputs::text_list(std::string_view key) {
  const nlohmann::json* v = lookup(key);
  if (v == nullptr) return std::nullopt;
  std::vector<std::string> list;
  if (v->is_array()) {
    for (const nlohmann::json& item : *v) {
      // Stopping early leaves the list shorter than the array, which the size comparison below
      // detects. For ["a", 1, "b"] it holds 1 of 3 items, so the argument is refused; an empty
      // array compares 0 with 0 and gives an empty list.
      if (!item.is_string()) break;
      list.push_back(item.get<std::string>());
    }
    if (list.size() == v->size()) return list;
  }
  report_invalid(key, "an array of strings");
  return std::nullopt;
}

std::optional<nlohmann::json> Inputs::value(std::string_view key) {
  const nlohmann::json* v = lookup(key);
  if (v == nullptr) return std::nullopt;
  // Returns a copy, so the caller's decoder does not depend on the lifetime of args_.
  return *v;
}

}  // namespace parlowen::commands
