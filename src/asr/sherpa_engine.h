#pragma once
// The offline engine over sherpa-onnx: the main recogniser (SenseVoice,
// Japanese, inverse text normalisation, 4 threads, greedy search) and the
// supplement (transducer, 2 threads, modified beam search with per-stream
// hotwords). A library other than the pinned release is refused at load.
//
// Threads: load_*() from any thread (each load is independent); a decoder
// may decode on several threads at once, each call with its own stream.

#include <memory>
#include <string>

#include "asr/offline_engine.h"
#include "asr/sherpa_asr_api.h"

namespace parlowen::asr {

[[nodiscard]] std::shared_ptr<OfflineEngine> make_sherpa_engine();

// The recogniser configs, with the strings they point into. A config is
// valid while its RecognizerConfig lives (it is not copyable for that reason).
struct RecognizerConfig {
  explicit RecognizerConfig(const model_files::ModelPaths& paths);
  RecognizerConfig(const RecognizerConfig&) = delete;
  RecognizerConfig& operator=(const RecognizerConfig&) = delete;

  std::string main_model, main_tokens, encoder, decoder, joiner, supplement_tokens;
  SherpaOnnxOfflineRecognizerConfig main{};
  SherpaOnnxOfflineRecognizerConfig supplement{};
};

// Keeps the lines of `hotwords` that are ASCII letters separated by single
// spaces and drops the rest, so that no other character (':' scores, '#',
// '@', '/') reaches the library's hotword parser.
// Example: sanitize_hotwords("G i t\nW:1\nA I") == "G i t\nA I"
[[nodiscard]] std::string sanitize_hotwords(std::string_view hotwords);

}  // namespace parlowen::asr
