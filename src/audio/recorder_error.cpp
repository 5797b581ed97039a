// Display texts of RecorderError.
#include "audio/recorder_error.h"

#include <fmt/format.h>

namespace parlowen::audio {

std::string display_text(const RecorderError& error) {
  switch (error.kind) {
    case RecorderErrorKind::NoInputDevice:
      return "入力デバイス（マイク）がありません";
    case RecorderErrorKind::OpenFailed:
      return fmt::format("マイクを開けません: {}", error.detail);
  }
  return fmt::format("マイクを開けません: {}", error.detail);
}

}  // namespace parlowen::audio
