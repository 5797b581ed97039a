#pragma once
// The recogniser's error: a model that cannot be loaded, or a recognition
// that gives no result, each with the text that says which or why.

#include <string>

namespace parlowen::asr {

struct AsrError {
  enum class Kind { LoadFailed, RecognizeFailed };
  Kind kind;
  std::string detail;  // LoadFailed: the model path, "内部状態が壊れています" or the version text
  bool operator==(const AsrError&) const = default;
};

// "モデルを読み込めません: {}" or "認識に失敗しました: {}".
[[nodiscard]] std::string display_text(const AsrError& e);

inline constexpr const char* kNoResultText = "結果を取得できません";
inline constexpr const char* kSupplementAbortedText = "補助の認識が異常終了しました";

}  // namespace parlowen::asr
