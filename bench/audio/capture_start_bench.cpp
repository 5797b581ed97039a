// Time from asking for a capture to the first recorded sample, against the
// test sound server with a virtual microphone: the user starts speaking as the
// start cue plays, so this is how much of a first syllable could be lost.
// to_start_ms is how long the start itself took (the cue plays after it).
#include <chrono>
#include <thread>

#include <benchmark/benchmark.h>

#include "audio/capture.h"
#include "echo_cancel/echo_capture.h"
#include "fakes/fake_recording_store.h"
#include "platform/linux/pulse/pulse_audio.h"
#include "pulse/pulse_daemon.h"

namespace parlowen {
namespace {

template <typename Start>
void measure(benchmark::State& state, Start start) {
  if (!testing::PulseDaemon::instance()) {
    state.SkipWithError("no sound server");
    return;
  }
  audio::CaptureServices services{platform_linux::make_pulse_audio_system(), testing::test_store_factory(),
                                  system_clock()};
  double to_start = 0;  // seconds until the start was reported, summed
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto handle = start(services);
    to_start += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!handle) {
      state.SkipWithError("capture did not start");
      return;
    }
    while (handle->buffer()->sample_count() == 0) {
      if (std::chrono::steady_clock::now() - t0 > std::chrono::seconds(5)) {
        state.SkipWithError("no sample within 5 s");
        return;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    (void)audio::stop_capture(std::move(*handle));
  }
  // The start is reported later than the first sample when the echo-cancelled
  // capture waits for its loopback too.
  state.counters["to_start_ms"] = benchmark::Counter(to_start * 1000, benchmark::Counter::kAvgIterations);
}

void BM_PlainCaptureToFirstSample(benchmark::State& state) {
  measure(state, [](const audio::CaptureServices& s) { return audio::start_capture_plain(s, std::nullopt, {}); });
}

void BM_EchoCancelledCaptureToFirstSample(benchmark::State& state) {
  static auto canceller = std::make_shared<echo_cancel::SharedEchoCanceller>(platform_linux::create_webrtc_echo_canceller);
  measure(state, [](const audio::CaptureServices& s) {
    return echo_cancel::start_capture_with_echo_cancel(s, canceller, std::nullopt, {});
  });
}

BENCHMARK(BM_PlainCaptureToFirstSample)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_EchoCancelledCaptureToFirstSample)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace
}  // namespace parlowen

BENCHMARK_MAIN();
