#pragma once
// The one-time warm-up at engine start: load the recognisers and the speech
// gate's detector before the first dictation, then report the engine ready.
// The ready flag is set in every case, also after a fault, so the program
// never stays "preparing"; whatever failed is loaded again at first use.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "asr/sherpa_recognizer.h"
#include "speech_gate/speech_gate.h"

namespace parlowen::asr {

// What the warm-up tells the shell when it is done (run on the warm-up thread).
struct WarmupHooks {
  // Emits "home-updated" to the main window; an error text on failure.
  std::function<std::optional<std::string>()> emit_home_updated;
  std::function<void()> refresh_tray;
};

// The warm-up thread's body. Logs "認識モデルの事前読み込みに失敗しました: {}",
// "音声判定モデルの事前読み込みに失敗しました: {}" and "ホームの更新を知らせられません: {}" for
// the failures of its steps; a fault in a step skips that step.
void recognizer_warmup_thread(SherpaRecognizer& recognizer, speech_gate::SpeechGate& gate,
                              std::atomic<bool>& engine_ready, const WarmupHooks& hooks);

}  // namespace parlowen::asr
