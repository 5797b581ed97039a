// Speech hot paths: the ASCII merge of a 30 s piece's transcripts, the
// segmentation of a 300 s recording by the real silero detector, and the
// recognition of one 30 s piece with the stand-in models (main and supplement
// in parallel, then the merge) beside the library's own decode of it.
#include <benchmark/benchmark.h>

#include "ascii_supplement/ascii_supplement.h"
#include "asr/sherpa_engine.h"
#include "asr/sherpa_recognizer.h"
#include "chunking/voice_detector.h"
#include "speech_support/speech_fixtures.h"

namespace parlowen {
namespace {

// About what 30 s of dictation gives: a few hundred characters, a few Latin terms.
void BM_AsciiMerge30sPiece(benchmark::State& state) {
  std::string main_text, supplement;
  for (int i = 0; i < 8; ++i) {
    main_text += "きょうはぎっとはぶでぷるりくえすとをだしてからすらっくでれんらくしました";
    supplement += "きょうは GitHub でぷるりくえすとをだしてから Slack でれんらくしました";
  }
  for (auto _ : state) benchmark::DoNotOptimize(ascii_supplement::merge_ascii_supplement(main_text, supplement));
}
BENCHMARK(BM_AsciiMerge30sPiece)->Unit(benchmark::kMicrosecond);

void BM_VadSegmentation300s(benchmark::State& state) {
  const std::vector<float> samples = testing::to_float(testing::repeated_phrases(300.0).samples);
  auto detector = chunking::VoiceDetector::create(testing::speech_model_paths(), 16000, chunking::kSegmentationSettings);
  if (!detector) {
    state.SkipWithError(detector.error().text.c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(chunking::detect_speech_segments(*detector, samples, 16000));
}
BENCHMARK(BM_VadSegmentation300s)->Unit(benchmark::kMillisecond);

const std::vector<float>& piece_30s() {
  static const std::vector<float> samples = testing::to_float(testing::repeated_phrases(30.0).samples);
  return samples;
}

void BM_RecognizePiece30s(benchmark::State& state) {
  auto recognizer = asr::new_speech_recognizer(testing::speech_model_paths());
  recognizer->set_term_hints("G i t\nW i F i");
  if (!recognizer->preload_recognizers()) {
    state.SkipWithError("stand-in models did not load");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(recognizer->recognize_piece_text(piece_30s(), 16000));
}
BENCHMARK(BM_RecognizePiece30s)->Unit(benchmark::kMillisecond)->UseRealTime();

// The library alone on the same piece: what our layer adds is the difference.
void BM_LibraryDecode30s(benchmark::State& state) {
  auto engine = asr::make_sherpa_engine();
  auto main = engine->load_main(testing::speech_model_paths());
  auto supplement = engine->load_supplement(testing::speech_model_paths());
  if (!main || !supplement) {
    state.SkipWithError("stand-in models did not load");
    return;
  }
  const bool use_supplement = state.range(0) != 0;
  for (auto _ : state)
    benchmark::DoNotOptimize((use_supplement ? *supplement : *main)->decode(piece_30s(), 16000, ""));
}
BENCHMARK(BM_LibraryDecode30s)->Arg(0)->Arg(1)->ArgName("supplement")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace parlowen
