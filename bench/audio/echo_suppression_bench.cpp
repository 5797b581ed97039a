// How much quieter the start cue is in the first second of an echo-cancelled
// recording than in a plain one, in the test sound server's room
// (tests/pulse/echo_room.h), trial after trial. Each trial is a new canceller:
// one recording adapts it, the next MEASURED ones are measured, as in the
// test. The figure varies from recording to recording; this prints its
// spread, and that of the echo's lag as the canceller was fed it, optionally
// beside busy threads.
//
//   bench_echo_suppression [TRIALS [BUSY_THREADS [MEASURED]]]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "audio/capture.h"
#include "fakes/fake_recording_store.h"
#include "platform/linux/pulse/pulse_audio.h"
#include "bench_room.h"
#include "pulse/echo_room.h"

namespace parlowen {
namespace {

double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

void print_spread(const char* what, const std::vector<double>& v) {
  const auto below = std::count_if(v.begin(), v.end(), [](double x) { return x < 20.0; });
  std::printf("%s (%zu): min %.1f  p5 %.1f  p10 %.1f  median %.1f  max %.1f; below 20 dB: %ld\n", what, v.size(),
              quantile(v, 0), quantile(v, 0.05), quantile(v, 0.1), quantile(v, 0.5), quantile(v, 1),
              static_cast<long>(below));
}

int run(int trials, int busy_threads, int measured) {
  if (!bench::open_bench_room()) return 1;
  const bench::BusyThreads busy(busy_threads);
  audio::CaptureServices services{platform_linux::make_pulse_audio_system(), testing::test_store_factory(),
                                  system_clock()};
  auto player = platform_linux::make_pulse_cue_player();
  std::vector<double> suppression, medians, lags;
  for (int t = 0; t < trials; ++t) {
    const testing::EchoTrial trial =
        testing::run_echo_trial(services, *player, platform_linux::create_webrtc_echo_canceller, 1 + measured);
    std::vector<double> these;
    std::string line;
    for (std::size_t k = 0; k < trial.recordings.size(); ++k) {
      lags.push_back(trial.recordings[k].lag_ms);
      char part[64];
      std::snprintf(part, sizeof part, "  %5.1f dB at %4.1f ms", trial.suppression_db(k), trial.recordings[k].lag_ms);
      line += part;
      if (k > 0) these.push_back(trial.suppression_db(k));
    }
    suppression.insert(suppression.end(), these.begin(), these.end());
    medians.push_back(quantile(these, 0.5));
    std::printf("trial %2d:%s\n", t, line.c_str());
    std::fflush(stdout);
  }
  std::printf("%d trials, %d busy threads; per trial the adapting recording first, then the measured ones\n", trials,
              busy_threads);
  print_spread("suppression dB, measured recordings", suppression);
  if (measured > 1) print_spread("suppression dB, median of each trial's measured recordings", medians);
  std::printf("echo lag as fed, ms, all recordings: min %.1f  median %.1f  max %.1f\n", quantile(lags, 0),
              quantile(lags, 0.5), quantile(lags, 1));
  return 0;
}

}  // namespace
}  // namespace parlowen

int main(int argc, char** argv) {
  const int trials = argc > 1 ? std::atoi(argv[1]) : 20;
  const int busy = argc > 2 ? std::atoi(argv[2]) : 0;
  const int measured = argc > 3 ? std::atoi(argv[3]) : 1;
  return parlowen::run(trials > 0 ? trials : 20, std::max(busy, 0), std::max(measured, 1));
}
