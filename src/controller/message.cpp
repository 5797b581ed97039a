#include "controller/message.h"

#include <utility>

#include <fmt/format.h>

namespace parlowen::controller {

bool carries_id(MessageKind kind) noexcept {
  switch (kind) {
    case MessageKind::Toggle:
    case MessageKind::HoldPressed:
    case MessageKind::HoldReleased:
    case MessageKind::Escape:
      return false;
    case MessageKind::StopRequested:
    case MessageKind::LimitReached:
    case MessageKind::SilenceDetected:
    case MessageKind::MicrophoneLost:
    case MessageKind::RecorderFailed:
    case MessageKind::ReadyToPaste:
    case MessageKind::NoSpeechDetected:
    case MessageKind::RecognitionFailed:
    case MessageKind::PasteFinished:
    case MessageKind::TargetChanged:
    case MessageKind::PasteFailed:
      return true;
  }
  std::unreachable();
}

const char* kind_name(MessageKind kind) noexcept {
  switch (kind) {
    case MessageKind::Toggle: return "Toggle";
    case MessageKind::HoldPressed: return "HoldPressed";
    case MessageKind::HoldReleased: return "HoldReleased";
    case MessageKind::StopRequested: return "StopRequested";
    case MessageKind::LimitReached: return "LimitReached";
    case MessageKind::SilenceDetected: return "SilenceDetected";
    case MessageKind::MicrophoneLost: return "MicrophoneLost";
    case MessageKind::Escape: return "Escape";
    case MessageKind::RecorderFailed: return "RecorderFailed";
    case MessageKind::ReadyToPaste: return "ReadyToPaste";
    case MessageKind::NoSpeechDetected: return "NoSpeechDetected";
    case MessageKind::RecognitionFailed: return "RecognitionFailed";
    case MessageKind::PasteFinished: return "PasteFinished";
    case MessageKind::TargetChanged: return "TargetChanged";
    case MessageKind::PasteFailed: return "PasteFailed";
  }
  std::unreachable();
}

std::string to_text(const ControllerMessage& message) {
  if (message.kind == MessageKind::HoldReleased)
    return fmt::format("HoldReleased {{ long_enough: {} }}", message.long_enough);
  if (carries_id(message.kind)) return fmt::format("{}({})", kind_name(message.kind), message.id);
  return kind_name(message.kind);
}

}  // namespace parlowen::controller
