// The speech gate after a recording, on the real silero model: the gate as
// it runs (stopping at the first finished segment) beside a whole pass of the
// detector over the same samples, for speech of 6, 30, 60 and 300 s and for
// 60 s without speech (which the gate must still read to its end).
#include <map>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "chunking/voice_detector.h"
#include "speech_gate/speech_gate.h"
#include "speech_support/speech_fixtures.h"

namespace parlowen {
namespace {

const std::vector<float>& recording(int seconds, bool speech) {
  static std::map<std::pair<int, bool>, std::vector<float>> made;
  auto& samples = made[{seconds, speech}];
  if (samples.empty()) {
    if (speech) {
      samples = testing::to_float(testing::repeated_phrases(seconds).samples);
    } else {
      const std::vector<float> noise = testing::to_float(testing::noise_fixture());
      while (samples.size() < static_cast<std::size_t>(seconds) * 16000)
        samples.insert(samples.end(), noise.begin(), noise.end());
    }
  }
  return samples;
}

void run(benchmark::State& state, bool early_stop) {
  const bool speech = state.range(1) != 0;
  const std::vector<float>& samples = recording(static_cast<int>(state.range(0)), speech);
  auto detector = chunking::VoiceDetector::create(testing::speech_model_paths(), 16000, chunking::kSpeechGateSettings);
  if (!detector) {
    state.SkipWithError(detector.error().text.c_str());
    return;
  }
  bool answer = false;
  for (auto _ : state) {
    if (early_stop) {
      answer = speech_gate::has_finished_segment(*detector, samples, 16000).value_or(false);
    } else {
      answer = !chunking::detect_speech_segments(*detector, samples, 16000).value().empty();
    }
  }
  if (answer != speech) state.SkipWithError("the gate gave the wrong answer");
}

void BM_GateEarlyStop(benchmark::State& state) { run(state, true); }
void BM_GateWholePass(benchmark::State& state) { run(state, false); }

void gate_cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"seconds", "speech"});
  for (int seconds : {6, 30, 60, 300}) b->Args({seconds, 1});
  b->Args({60, 0});
  b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_GateEarlyStop)->Apply(gate_cases);
BENCHMARK(BM_GateWholePass)->Apply(gate_cases);

}  // namespace
}  // namespace parlowen
