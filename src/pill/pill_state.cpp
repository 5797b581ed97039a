// Pill payloads.
#include "pill/pill_state.h"

#include <utility>

namespace parlowen::pill {

std::string_view pill_kind_text(PillKind kind) noexcept {
  switch (kind) {
    case PillKind::Recording: return "recording";
    case PillKind::Notice: return "notice";
    case PillKind::Processing: return "processing";
    case PillKind::Prompt: return "prompt";
    case PillKind::Registered: return "registered";
    case PillKind::RegisteredDisabled: return "registered-disabled";
  }
  std::unreachable();
}

PillState PillState::recording(std::uint64_t id, std::uint64_t started_at_ms, std::uint64_t limit_ms) {
  PillState s;
  s.kind = PillKind::Recording;
  s.recording_id = id;
  s.started_at_ms = started_at_ms;
  s.limit_ms = limit_ms;
  return s;
}

PillState PillState::notice(std::string_view reason) {
  PillState s;
  s.kind = PillKind::Notice;
  s.reason = std::string(reason);
  return s;
}

PillState PillState::processing() { return PillState{}; }

PillState PillState::prompt(std::uint64_t prompt_id, std::string before, std::string after) {
  PillState s;
  s.kind = PillKind::Prompt;
  s.prompt_id = prompt_id;
  s.before = std::move(before);
  s.after = std::move(after);
  return s;
}

PillState PillState::registered(std::string before, std::string after) {
  PillState s;
  s.kind = PillKind::Registered;
  s.before = std::move(before);
  s.after = std::move(after);
  return s;
}

PillState PillState::registered_disabled(std::string before, std::string after) {
  PillState s = registered(std::move(before), std::move(after));
  s.kind = PillKind::RegisteredDisabled;
  return s;
}

nlohmann::ordered_json to_json(const PillState& state) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["kind"] = pill_kind_text(state.kind);
  switch (state.kind) {
    case PillKind::Recording:
      j["recordingId"] = state.recording_id;
      j["startedAtMs"] = state.started_at_ms;
      j["limitMs"] = state.limit_ms;
      break;
    case PillKind::Notice:
      j["reason"] = state.reason;
      break;
    case PillKind::Processing:
      break;
    case PillKind::Prompt:
      j["promptId"] = state.prompt_id;
      j["before"] = state.before;
      j["after"] = state.after;
      break;
    case PillKind::Registered:
    case PillKind::RegisteredDisabled:
      j["before"] = state.before;
      j["after"] = state.after;
      break;
  }
  return j;
}

nlohmann::ordered_json pill_level_json(std::uint64_t recording_id, float level) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["recordingId"] = recording_id;
  j["level"] = level;
  return j;
}

}  // namespace parlowen::pill
