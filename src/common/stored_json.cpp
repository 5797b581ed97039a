// Reading the JSON arrays the stores keep in a text column.
#include "common/stored_json.h"

namespace parlowen {

std::expected<nlohmann::json, std::string> parse_stored_json_array_document(std::string_view text) {
  // The parser would skip a leading byte-order mark; the stored text allows
  // nothing but JSON white space around the array.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected("byte-order mark before the JSON array");
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (!doc.is_array()) return std::unexpected("not a JSON array");
  return doc;
}

}  // namespace parlowen
