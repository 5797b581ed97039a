#pragma once
// The controller's input: one value per event that can change what dictation
// is doing (hotkey, page, capture, auto stop, watchdog, Esc and the reports of
// the worker threads), and the text form used in log lines.
//
// Plain values; callable from any thread.

#include <cstdint>
#include <string>

namespace parlowen::controller {

using RecordingId = std::uint64_t;

// The fifteen kinds, in tag order (the tag is the enumerator's value).
enum class MessageKind : std::uint8_t {
  Toggle,
  HoldPressed,
  HoldReleased,
  StopRequested,
  LimitReached,
  SilenceDetected,
  MicrophoneLost,
  Escape,
  RecorderFailed,
  ReadyToPaste,
  NoSpeechDetected,
  RecognitionFailed,
  PasteFinished,
  TargetChanged,
  PasteFailed,
};

// One message. `id` is meaningful for the kinds that carry a recording id
// (StopRequested and every kind after Escape); `long_enough` only for
// HoldReleased. Build messages with the factories below.
struct ControllerMessage {
  MessageKind kind = MessageKind::Toggle;
  RecordingId id = 0;
  bool long_enough = false;

  [[nodiscard]] static ControllerMessage of(MessageKind kind) { return {kind, 0, false}; }
  [[nodiscard]] static ControllerMessage with_id(MessageKind kind, RecordingId id) { return {kind, id, false}; }
  [[nodiscard]] static ControllerMessage hold_released(bool long_enough) {
    return {MessageKind::HoldReleased, 0, long_enough};
  }
  friend bool operator==(const ControllerMessage&, const ControllerMessage&) = default;
};

// True for the kinds whose payload is a recording id.
[[nodiscard]] bool carries_id(MessageKind kind) noexcept;

// The variant name: "Toggle", "ReadyToPaste", ...
[[nodiscard]] const char* kind_name(MessageKind kind) noexcept;

// The log form: "Toggle", "HoldReleased { long_enough: true }", "ReadyToPaste(3)".
[[nodiscard]] std::string to_text(const ControllerMessage& message);

}  // namespace parlowen::controller
