#pragma once
// What the pill overlay shows, as the page receives it: the payload of the
// event "pill-state" (tagged by "kind") and of "pill-level".
//
// Plain values and pure functions; callable from any thread.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace parlowen::pill {

// The recording limit the pill counts down to: 300 s.
inline constexpr std::uint64_t kRecordingLimitMs = 300'000;

enum class PillKind : std::uint8_t {
  Recording,
  Notice,
  Processing,
  Prompt,
  Registered,
  RegisteredDisabled,
};

// "recording", "notice", "processing", "prompt", "registered", "registered-disabled".
[[nodiscard]] std::string_view pill_kind_text(PillKind kind) noexcept;

// One pill state. Only the fields of its kind are meaningful; build states
// with the factories.
struct PillState {
  PillKind kind = PillKind::Processing;
  std::uint64_t recording_id = 0;   // Recording
  std::uint64_t started_at_ms = 0;  // Recording: Unix ms of the start
  std::uint64_t limit_ms = 0;       // Recording
  std::string reason;               // Notice: a notice reason's text, e.g. "no-speech"
  std::uint64_t prompt_id = 0;      // Prompt
  std::string before;               // Prompt, Registered, RegisteredDisabled
  std::string after;                // Prompt, Registered, RegisteredDisabled

  [[nodiscard]] static PillState recording(std::uint64_t id, std::uint64_t started_at_ms,
                                           std::uint64_t limit_ms = kRecordingLimitMs);
  [[nodiscard]] static PillState notice(std::string_view reason);
  [[nodiscard]] static PillState processing();
  [[nodiscard]] static PillState prompt(std::uint64_t prompt_id, std::string before, std::string after);
  [[nodiscard]] static PillState registered(std::string before, std::string after);
  [[nodiscard]] static PillState registered_disabled(std::string before, std::string after);

  friend bool operator==(const PillState&, const PillState&) = default;
};

// The "pill-state" payload: "kind" first, then the kind's keys in order:
// recording {recordingId, startedAtMs, limitMs}, notice {reason}, processing {},
// prompt {promptId, before, after}, registered and registered-disabled {before, after}.
// Example: {"kind":"notice","reason":"no-speech"}
[[nodiscard]] nlohmann::ordered_json to_json(const PillState& state);

// The "pill-level" payload {recordingId, level}; level in 0..1.
[[nodiscard]] nlohmann::ordered_json pill_level_json(std::uint64_t recording_id, float level);

}  // namespace parlowen::pill
