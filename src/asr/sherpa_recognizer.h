#pragma once
// The recogniser over two offline recognisers: the main one gives the
// transcript, the supplement (a transducer primed with the term hints)
// decodes the same piece in parallel, and its Latin words are merged into
// the main text. Recordings over 30 s are cut into pieces at pauses found by
// the segmentation detector, which this object also keeps (and lends to
// recognition while speaking).
//
// Threads
//   recognize_recording: post-recording threads; recognize_piece: those and
//   the early-recognition worker; set_term_hints, start_early_recognition:
//   the controller thread; preload: the warm-up thread. One scoped thread per
//   piece runs the supplement.
// Locks
//   main_, supplement_, hotwords_mutex_ and the segment slot each have their
//   own lock, each taken alone. A recogniser is created under its slot's lock
//   (so concurrent first uses create it once); decoding runs outside every
//   lock on a shared reference, so one recogniser serves several threads.
// Invariants
//   A slot goes from empty to loaded once and stays loaded; a failed load
//   leaves it empty and the next use tries again. A fault while a slot is
//   locked poisons it for good ("内部状態が壊れています").

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "asr/offline_engine.h"
#include "asr/speech_recognizer.h"
#include "chunking/guarded_slot.h"
#include "chunking/piece_cutter.h"
#include "chunking/segment_slot.h"
#include "early_recognition/early_recognition.h"
#include "model_files/model_files.h"

namespace parlowen::asr {

class SherpaRecognizer final : public SpeechRecognizer,
                               public early_recognition::PieceRecognizer,
                               public std::enable_shared_from_this<SherpaRecognizer> {
 public:
  // Nothing is loaded here. Without a supplement every piece is recognised
  // by the main recogniser alone and term hints are dropped.
  SherpaRecognizer(model_files::ModelPaths paths, std::shared_ptr<OfflineEngine> engine, bool with_supplement);

  std::expected<std::string, AsrError> recognize_recording(std::span<const float> samples,
                                                           std::uint32_t sample_rate) override;
  // Needs the object to be owned by a shared_ptr (new_speech_recognizer).
  std::unique_ptr<early_recognition::EarlyRecognition> start_early_recognition(
      std::shared_ptr<audio::RecordingStore> recording) override;
  void set_term_hints(std::string hints) override;

  // One piece: main and supplement in parallel, merged. Main failing fails
  // the piece; a failing supplement is logged
  // ("英字の補いに失敗したので、補わずに使います: {}") and the main text used as is.
  [[nodiscard]] std::expected<std::string, AsrError> recognize_piece_text(std::span<const float> samples,
                                                                          std::uint32_t sample_rate);

  // The pieces of a recording: one up to 30 s, else cut at the pauses the
  // segmentation detector finds (every 30 s when it finds none or fails).
  [[nodiscard]] std::vector<chunking::RecognitionPiece> plan_recognition_pieces(std::span<const float> samples,
                                                                                std::uint32_t sample_rate);

  // Loads the main recogniser (its error is returned), then the supplement
  // (an error is only logged: "英字の補いのモデルを読み込めないので、補わずに認識します: {}"),
  // then warms the segmentation detector on an empty recording.
  [[nodiscard]] std::expected<void, AsrError> preload_recognizers();

  // early_recognition::PieceRecognizer
  std::expected<std::string, std::string> recognize_piece(std::span<const float> samples,
                                                          std::uint32_t sample_rate) override;
  std::optional<chunking::VoiceDetector> take_segment_vad() override { return segments_.take(); }
  void return_segment_vad(chunking::VoiceDetector detector) override { segments_.give_back(std::move(detector)); }

 private:
  using Decoder = std::shared_ptr<const OfflineDecoder>;
  std::expected<Decoder, AsrError> build_main_recognizer();
  std::expected<Decoder, AsrError> build_transducer_recognizer();
  std::expected<std::string, AsrError> recognize_main(std::span<const float> samples, std::uint32_t sample_rate);
  std::expected<std::string, AsrError> recognize_supplement(std::span<const float> samples,
                                                            std::uint32_t sample_rate);

  const model_files::ModelPaths paths_;
  const std::shared_ptr<OfflineEngine> engine_;
  const bool with_supplement_;
  chunking::GuardedSlot<Decoder> main_;
  chunking::GuardedSlot<Decoder> supplement_;
  std::mutex hotwords_mutex_;
  std::string hotwords_;  // guarded by hotwords_mutex_
  chunking::SegmentDetectorSlot segments_;
};

// The program's recogniser: sherpa-onnx, with the supplement.
[[nodiscard]] std::shared_ptr<SherpaRecognizer> new_speech_recognizer(const model_files::ModelPaths& paths);

}  // namespace parlowen::asr
