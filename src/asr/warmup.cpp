// Engine warm-up; see warmup.h.
#include "asr/warmup.h"

#include "common/log.h"
#include "common/trace.h"

namespace parlowen::asr {

void recognizer_warmup_thread(SherpaRecognizer& recognizer, speech_gate::SpeechGate& gate,
                              std::atomic<bool>& engine_ready, const WarmupHooks& hooks) {
  struct SetReady {  // also when a fault ends the loading early
    std::atomic<bool>& flag;
    ~SetReady() { flag.store(true); }
  };
  {
    SetReady ready{engine_ready};
    try {
      auto preloaded = recognizer.preload_recognizers();
      if (!preloaded) log_fmt("認識モデルの事前読み込みに失敗しました: {}", display_text(preloaded.error()));
      auto gate_ready = gate.speech_gate_has_speech({}, chunking::kVadSampleRate);
      if (!gate_ready) log_fmt("音声判定モデルの事前読み込みに失敗しました: {}", gate_ready.error().text);
    } catch (...) {  // the preload is optional: a fault skips it, the models load at first use
    }
  }
  trace_step("engine-ready");
  try {
    if (hooks.emit_home_updated) {
      if (auto failed = hooks.emit_home_updated()) log_fmt("ホームの更新を知らせられません: {}", *failed);
    }
    if (hooks.refresh_tray) hooks.refresh_tray();
  } catch (...) {  // a fault of the shell must not end the process from this thread
  }
}

}  // namespace parlowen::asr
