// The two-recogniser speech recogniser; see sherpa_recognizer.h.
#include "asr/sherpa_recognizer.h"

#include <exception>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "ascii_supplement/ascii_supplement.h"
#include "asr/sherpa_engine.h"
#include "common/log.h"

namespace parlowen::asr {

SherpaRecognizer::SherpaRecognizer(model_files::ModelPaths paths, std::shared_ptr<OfflineEngine> engine,
                                   bool with_supplement)
    : paths_(std::move(paths)), engine_(std::move(engine)), with_supplement_(with_supplement), segments_(paths_) {}

std::shared_ptr<SherpaRecognizer> new_speech_recognizer(const model_files::ModelPaths& paths) {
  return std::make_shared<SherpaRecognizer>(paths, make_sherpa_engine(), true);
}

namespace {

std::expected<std::shared_ptr<const OfflineDecoder>, AsrError> build_in_slot(
    chunking::GuardedSlot<std::shared_ptr<const OfflineDecoder>>& slot,
    const std::function<std::expected<std::shared_ptr<const OfflineDecoder>, AsrError>()>& load) {
  auto guard = slot.lock();
  if (guard.poisoned()) return std::unexpected(AsrError{AsrError::Kind::LoadFailed, chunking::kPoisonedText});
  if (guard.value()) return *guard.value();
  auto loaded = load();
  if (!loaded) return std::unexpected(loaded.error());
  guard.value() = *loaded;
  return *loaded;
}

}  // namespace

std::expected<SherpaRecognizer::Decoder, AsrError> SherpaRecognizer::build_main_recognizer() {
  return build_in_slot(main_, [&] { return engine_->load_main(paths_); });
}

std::expected<SherpaRecognizer::Decoder, AsrError> SherpaRecognizer::build_transducer_recognizer() {
  return build_in_slot(supplement_, [&] { return engine_->load_supplement(paths_); });
}

std::expected<std::string, AsrError> SherpaRecognizer::recognize_main(std::span<const float> samples,
                                                                      std::uint32_t sample_rate) {
  auto decoder = build_main_recognizer();
  if (!decoder) return std::unexpected(decoder.error());
  return (*decoder)->decode(samples, sample_rate, {});
}

std::expected<std::string, AsrError> SherpaRecognizer::recognize_supplement(std::span<const float> samples,
                                                                            std::uint32_t sample_rate) {
  auto decoder = build_transducer_recognizer();
  if (!decoder) return std::unexpected(decoder.error());
  std::string hotwords;
  {
    std::lock_guard lock(hotwords_mutex_);
    hotwords = hotwords_;
  }
  return (*decoder)->decode(samples, sample_rate, hotwords);
}

std::expected<std::string, AsrError> SherpaRecognizer::recognize_piece_text(std::span<const float> samples,
                                                                            std::uint32_t sample_rate) {
  if (!with_supplement_) return recognize_main(samples, sample_rate);

  // The supplement runs on a thread scoped to this call; a fault there, or a
  // thread that cannot start, counts as a failed supplement.
  const AsrError aborted{AsrError::Kind::RecognizeFailed, kSupplementAbortedText};
  std::expected<std::string, AsrError> supplement = std::unexpected(aborted);
  std::exception_ptr supplement_fault;
  std::thread worker;
  try {
    worker = std::thread([&] {
      try {
        supplement = recognize_supplement(samples, sample_rate);
      } catch (...) {
        supplement_fault = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
  }
  std::expected<std::string, AsrError> main_text = std::unexpected(aborted);
  try {
    main_text = recognize_main(samples, sample_rate);
  } catch (...) {
    if (worker.joinable()) worker.join();
    throw;
  }
  if (worker.joinable()) worker.join();
  if (supplement_fault) supplement = std::unexpected(aborted);

  if (!main_text) return main_text;
  if (!supplement) {
    log_fmt("英字の補いに失敗したので、補わずに使います: {}", display_text(supplement.error()));
    return main_text;
  }
  return ascii_supplement::merge_ascii_supplement(*main_text, *supplement);
}

std::expected<std::string, std::string> SherpaRecognizer::recognize_piece(std::span<const float> samples,
                                                                          std::uint32_t sample_rate) {
  auto text = recognize_piece_text(samples, sample_rate);
  if (!text) return std::unexpected(display_text(text.error()));
  return std::move(*text);
}

std::vector<chunking::RecognitionPiece> SherpaRecognizer::plan_recognition_pieces(std::span<const float> samples,
                                                                                  std::uint32_t sample_rate) {
  if (samples.size() <= chunking::piece_limit_for(sample_rate)) return {{0, samples.size()}};
  const auto segments = segments_.detect_recording_segments(samples, sample_rate);
  return chunking::plan_pieces(samples.size(), sample_rate, segments);
}

std::expected<std::string, AsrError> SherpaRecognizer::recognize_recording(std::span<const float> samples,
                                                                           std::uint32_t sample_rate) {
  std::string text;
  for (const chunking::RecognitionPiece& piece : plan_recognition_pieces(samples, sample_rate)) {
    auto piece_text = recognize_piece_text(samples.subspan(piece.start, piece.end - piece.start), sample_rate);
    if (!piece_text) return std::unexpected(piece_text.error());
    text += *piece_text;
  }
  return text;
}

std::unique_ptr<early_recognition::EarlyRecognition> SherpaRecognizer::start_early_recognition(
    std::shared_ptr<audio::RecordingStore> recording) {
  return early_recognition::start_early_recognition(shared_from_this(), std::move(recording));
}

void SherpaRecognizer::set_term_hints(std::string hints) {
  if (!with_supplement_) return;
  std::lock_guard lock(hotwords_mutex_);
  hotwords_ = std::move(hints);
}

std::expected<void, AsrError> SherpaRecognizer::preload_recognizers() {
  auto main_decoder = build_main_recognizer();
  if (!main_decoder) return std::unexpected(main_decoder.error());
  if (with_supplement_) {
    auto supplement = build_transducer_recognizer();
    if (!supplement)
      log_fmt("英字の補いのモデルを読み込めないので、補わずに認識します: {}", display_text(supplement.error()));
  }
  (void)segments_.detect_recording_segments({}, chunking::kVadSampleRate);
  return {};
}

}  // namespace parlowen::asr
