#pragma once
// The seam between the recogniser's logic (slots, pieces, the parallel run,
// the merge, the error policy) and the speech library: an engine loads the
// two offline recognisers, a decoder turns one piece of audio into text. The
// real engine is sherpa-onnx (sherpa_engine.h); tests use a scripted fake.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "asr/asr_error.h"
#include "model_files/model_files.h"

namespace parlowen::asr {

class OfflineDecoder {
 public:
  virtual ~OfflineDecoder() = default;
  // Recognises `samples` (mono, in [-1, 1]) at `sample_rate` and gives the
  // text, or RecognizeFailed. `hotwords` (lines of space-separated ASCII
  // letters; empty for none) is used only by the supplement. Blocks for the
  // decode; any number of threads may decode at once.
  [[nodiscard]] virtual std::expected<std::string, AsrError> decode(std::span<const float> samples,
                                                                    std::uint32_t sample_rate,
                                                                    std::string_view hotwords) const = 0;
};

class OfflineEngine {
 public:
  virtual ~OfflineEngine() = default;
  // Loads the main recogniser (SenseVoice) or the supplement (transducer)
  // from `paths`; LoadFailed with the main_model / supplement_encoder path on
  // failure. Blocks for the load (seconds for the real models).
  [[nodiscard]] virtual std::expected<std::shared_ptr<const OfflineDecoder>, AsrError> load_main(
      const model_files::ModelPaths& paths) = 0;
  [[nodiscard]] virtual std::expected<std::shared_ptr<const OfflineDecoder>, AsrError> load_supplement(
      const model_files::ModelPaths& paths) = 0;
};

}  // namespace parlowen::asr
