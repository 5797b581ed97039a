#include "controller/notice_reason.h"

#include <utility>

namespace parlowen::controller {

std::string_view notice_reason_text(NoticeReason reason) noexcept {
  switch (reason) {
    case NoticeReason::TargetChanged: return "target-changed";
    case NoticeReason::ModifiersPressed: return "modifiers-pressed";
    case NoticeReason::RecorderUnavailable: return "recorder-unavailable";
    case NoticeReason::RecognitionFailed: return "recognition-failed";
    case NoticeReason::PasteFailed: return "paste-failed";
    case NoticeReason::NoSpeech: return "no-speech";
    case NoticeReason::Escaped: return "escaped";
    case NoticeReason::Preparing: return "preparing";
    case NoticeReason::OriginalWindowGone: return "original-window-gone";
    case NoticeReason::RegisterFailed: return "register-failed";
    case NoticeReason::Updating: return "updating";
    case NoticeReason::MicrophoneLost: return "microphone-lost";
    case NoticeReason::MicrophoneLostHeld: return "microphone-lost-held";
    case NoticeReason::MicrophoneLostNoText: return "microphone-lost-no-text";
  }
  std::unreachable();
}

}  // namespace parlowen::controller
