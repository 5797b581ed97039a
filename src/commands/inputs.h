#pragma once
// Reading a command's inputs: page arguments by their camelCase key, with the
// strict wire types of the command layer, and shared records by type. The
// first input that fails decides the answer: later reads return nothing and
// keep that first error, so a command reads all its inputs in their declared
// order and then checks ok() once.
//
//   argument missing or of the wrong type -> the shell's argument error
//   record not registered -> the missing-record error
//
// Single-threaded: one Inputs belongs to one call.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/records.h"

namespace parlowen::commands {

class Inputs {
 public:
  // `args`: the page's argument object (anything else reads as an empty one).
  Inputs(std::string command, nlohmann::json args, std::shared_ptr<app::Records> records)
      : command_(std::move(command)), args_(std::move(args)), records_(std::move(records)) {}

  // true / false only.
  std::optional<bool> boolean(std::string_view key);
  // A string.
  std::optional<std::string> text(std::string_view key);
  // A string, or null or a missing key (both: none).
  std::optional<std::optional<std::string>> optional_text(std::string_view key);
  // Integers in range only: no negative, fractional or too large number, and
  // no number written with a fraction or exponent, not even 5.0.
  std::optional<std::uint64_t> u64(std::string_view key);
  std::optional<std::int64_t> i64(std::string_view key);
  std::optional<std::uint32_t> u32(std::string_view key);
  // An array of strings.
  std::optional<std::vector<std::string>> text_list(std::string_view key);
  // The raw JSON of a record argument (an object or array), for its own
  // decoder; report_invalid() when that decoder refuses it.
  std::optional<nlohmann::json> value(std::string_view key);
  void report_invalid(std::string_view key, std::string_view expected);

  // The shared record of type T; `param` names it in the missing-record
  // error. A record registered as absent (an optional record such as the
  // language-model runtime) reads as null without an error.
  template <typename T>
  std::shared_ptr<T> record(std::string_view param) {
    if (!error_.empty()) return nullptr;
    std::optional<std::shared_ptr<T>> found;
    if (records_) found = records_->find<T>();
    if (!found) {
      missing_record(param);
      return nullptr;
    }
    return *found;
  }

  [[nodiscard]] bool ok() const { return error_.empty(); }
  // The first failure's text (the shell's wording), empty while ok().
  [[nodiscard]] const std::string& error() const { return error_; }
  [[nodiscard]] const std::string& command() const { return command_; }

 private:
  const nlohmann::json* lookup(std::string_view key);
  void missing_record(std::string_view param);

  const std::string command_;
  const nlohmann::json args_;
  const std::shared_ptr<app::Records> records_;
  std::string error_;
};

}  // namespace parlowen::commands
