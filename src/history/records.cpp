// The history side's records and their JSON forms; see records.h.
#include "history/records.h"

#include <array>
#include <utility>

#include "common/stored_json.h"

namespace parlowen::history {
namespace {

constexpr std::array kAllOutcomes{Outcome::Saved,           Outcome::Pasted,          Outcome::HeldTargetChanged,
                                  Outcome::HeldModifiersPressed, Outcome::HeldPasteFailed, Outcome::HeldEscape,
                                  Outcome::NoSpeech};

}  // namespace

std::string_view outcome_text(Outcome outcome) noexcept {
  switch (outcome) {
    case Outcome::Saved: return "saved";
    case Outcome::Pasted: return "pasted";
    case Outcome::HeldTargetChanged: return "held-target-changed";
    case Outcome::HeldModifiersPressed: return "held-modifiers-pressed";
    case Outcome::HeldPasteFailed: return "held-paste-failed";
    case Outcome::HeldEscape: return "held-escape";
    case Outcome::NoSpeech: return "no-speech";
  }
  std::unreachable();
}

std::optional<Outcome> outcome_from_text(std::string_view text) noexcept {
  for (Outcome outcome : kAllOutcomes)
    if (outcome_text(outcome) == text) return outcome;
  return std::nullopt;
}

nlohmann::ordered_json history_entry_to_json(const HistoryEntry& entry) {
  nlohmann::ordered_json ranges = nlohmann::ordered_json::array();
  for (const RemovedRange& r : entry.removed_ranges) ranges.push_back({r.start, r.end});
  nlohmann::ordered_json j;
  j["id"] = entry.id;
  j["rawTranscript"] = entry.raw_transcript;
  j["dictionaryAppliedTranscript"] = entry.dictionary_applied_transcript;
  j["formattedTranscript"] = entry.formatted_transcript;
  j["removedRanges"] = std::move(ranges);
  j["createdAtMs"] = entry.created_at_ms;
  j["outcome"] = entry.outcome ? nlohmann::ordered_json(outcome_text(*entry.outcome)) : nlohmann::ordered_json();
  return j;
}

std::string removed_ranges_to_json(std::span<const RemovedRange> ranges) {
  nlohmann::json doc = nlohmann::json::array();
  for (const RemovedRange& r : ranges) doc.push_back({r.start, r.end});
  return doc.dump();
}

std::expected<std::vector<RemovedRange>, std::string> parse_removed_ranges(std::string_view text) {
  return parse_stored_json_array<RemovedRange>(
      text, [](const nlohmann::json& pair) -> std::expected<RemovedRange, std::string> {
        if (!pair.is_array() || pair.size() != 2)
          return std::unexpected("an element is not an array of two numbers");
        if (!pair[0].is_number_unsigned() || !pair[1].is_number_unsigned())
          return std::unexpected("a range bound is not an unsigned integer");
        return RemovedRange{pair[0].get<std::size_t>(), pair[1].get<std::size_t>()};
      });
}

nlohmann::ordered_json edit_prompt_pair_to_json(const EditPromptPair& pair) {
  nlohmann::ordered_json j;
  j["beforeForm"] = pair.before_form;
  j["afterForm"] = pair.after_form;
  j["beforeText"] = pair.before_text;
  j["afterText"] = pair.after_text;
  j["noticedAtMs"] = pair.noticed_at_ms;
  return j;
}

}  // namespace parlowen::history
