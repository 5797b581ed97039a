// JSON forms of the dictionary's records; see entry_json.h.
#include "dictionary/entry_json.h"

namespace parlowen::dictionary {

// Copies each record field by field into an ordered JSON object, which keeps keys in insertion
// order, so the order of the assignments is the order the reader sees.
nlohmann::ordered_json entry_to_json(const DictionaryEntry& e) {
  nlohmann::ordered_json j;
  j["id"] = e.id;
  j["canonicalForm"] = e.canonical_form;
  j["reading"] = e.reading;
  j["variants"] = e.variants;
  j["variantsUnreadable"] = e.variants_unreadable;
  j["description"] = e.description;
  j["enabled"] = e.enabled;
  j["createdAtMs"] = e.created_at_ms;
  j["updatedAtMs"] = e.updated_at_ms;
  return j;
}

nlohmann::ordered_json list_to_json(const DictionaryList& list) {
  // Starting from an explicit array makes a list without entries come out as [] and not null.
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (const DictionaryEntry& e : list.entries) entries.push_back(entry_to_json(e));
  nlohmann::ordered_json j;
  j["entries"] = std::move(entries);
  j["total"] = list.total;
  j["unsaved"] = list.unsaved;
  return j;
}

}  // namespace parlowen::dictionary
