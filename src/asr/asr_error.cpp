// Display texts of the recogniser's errors; see asr_error.h.
#include "asr/asr_error.h"

#include <utility>

#include <fmt/format.h>

namespace parlowen::asr {

std::string display_text(const AsrError& e) {
  switch (e.kind) {
    case AsrError::Kind::LoadFailed:
      return fmt::format("モデルを読み込めません: {}", e.detail);
    case AsrError::Kind::RecognizeFailed:
      return fmt::format("認識に失敗しました: {}", e.detail);
  }
  std::unreachable();
}

}  // namespace parlowen::asr
