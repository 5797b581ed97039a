#pragma once
// Why the pill shows a short notice; the page picks a text and a hint by it.

#include <cstdint>
#include <string_view>

namespace parlowen::controller {

enum class NoticeReason : std::uint8_t {
  TargetChanged,
  ModifiersPressed,
  RecorderUnavailable,
  RecognitionFailed,
  PasteFailed,
  NoSpeech,
  Escaped,
  Preparing,
  OriginalWindowGone,
  RegisterFailed,
  Updating,
  MicrophoneLost,
  MicrophoneLostHeld,
  MicrophoneLostNoText,
};

// The kebab-case text sent to the page: "target-changed", ..., "microphone-lost-no-text".
[[nodiscard]] std::string_view notice_reason_text(NoticeReason reason) noexcept;

}  // namespace parlowen::controller
