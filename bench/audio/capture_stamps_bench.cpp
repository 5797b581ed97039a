// How well the times the capture stamps on its chunks line streams up, on the
// test sound server, in the room of tests/pulse/echo_room.h: per trial two
// streams record the speaker's monitor (the second started up to 50 ms after
// the first) and one the microphone, the start cue is played, and the cue's
// onset is located in each from the chunks' times. The two monitor streams
// should agree; the microphone should follow by the room's delay, the same
// every time. Trials alternate between the times the audio system tells
// (the program's way) and times taken when the chunks arrive (now minus the
// chunk's length: how the capture stamped chunks before).
//
//   bench_capture_stamps [TRIALS [BUSY_THREADS]]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "audio/sample_conversion.h"
#include "common/channel.h"
#include "platform/linux/pulse/pulse_audio.h"
#include "bench_room.h"
#include "pulse/echo_room.h"
#include "sound/cue_sounds.h"

namespace parlowen {
namespace {

using namespace std::chrono_literals;
using Chunks = Channel<audio::TimedChunk>;

// Time of the first sample of the cue (above a fixed level), in ms after t0.
double onset_ms(Chunks& chunks, SteadyTime t0) {
  while (auto c = chunks.try_receive())
    for (std::size_t i = 0; i < c->samples.size(); ++i)
      if (std::abs(c->samples[i]) > 300)
        return std::chrono::duration<double, std::milli>(c->start - t0).count() + static_cast<double>(i) / 16.0;
  return NAN;
}

struct Spread {
  std::vector<double> values;
  void print(const char* what) const {
    if (values.empty()) return;
    double mean = 0;
    for (double v : values) mean += v;
    mean /= static_cast<double>(values.size());
    double var = 0;
    for (double v : values) var += (v - mean) * (v - mean);
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    std::printf("  %-35s mean %6.2f  sd %5.2f  min %6.2f  max %6.2f ms\n", what, mean,
                std::sqrt(var / static_cast<double>(values.size())), *lo, *hi);
  }
};

int run(int trials, int busy_threads) {
  if (!bench::open_bench_room()) return 1;
  const bench::BusyThreads busy(busy_threads);
  auto audio = platform_linux::make_pulse_audio_system();
  auto clock = system_clock();
  auto player = platform_linux::make_pulse_cue_player();
  std::mt19937 random(1);
  Spread monitors[2], room[2];  // [0]: told times, [1]: arrival times
  for (int t = 0; t < 2 * trials; ++t) {
    const int way = t % 2;
    auto speaker = audio->default_output_device();
    auto microphone = audio->default_input_device();
    if (!speaker || !microphone) return 1;
    auto open = [&](const audio::AudioDevice& device, const audio::StreamConfig& config,
                    std::shared_ptr<Chunks> chunks) {
      auto send = audio::make_send_callback(config, std::move(chunks), clock);
      auto stream = audio->build_input_stream(
          device, config,
          [send, way](const audio::InputBlock& block, audio::CaptureTime captured) {
            send(block, way == 0 ? captured : std::nullopt);
          },
          [](const audio::StreamError&) {});
      if (stream) (void)(*stream)->start();
      return stream ? std::move(*stream) : nullptr;
    };
    const auto out_config = *speaker->default_output_config();
    const auto in_config = *microphone->default_input_config();
    auto first = std::make_shared<Chunks>(), second = std::make_shared<Chunks>(), mic = std::make_shared<Chunks>();
    auto a = open(*speaker, out_config, first);
    auto m = open(*microphone, in_config, mic);
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 50));
    auto b = open(*speaker, out_config, second);
    const SteadyTime t0 = std::chrono::steady_clock::now();
    sound::play_cue(*player, sound::CueSound::Start);
    std::this_thread::sleep_for(600ms);
    a.reset();
    b.reset();
    m.reset();
    const double at_a = onset_ms(*first, t0), at_b = onset_ms(*second, t0), at_mic = onset_ms(*mic, t0);
    if (std::isnan(at_a) || std::isnan(at_b) || std::isnan(at_mic)) continue;
    monitors[way].values.push_back(at_b - at_a);
    room[way].values.push_back(at_mic - at_a);
  }
  std::printf("%d trials each, %d busy threads\n", trials, busy_threads);
  for (int way = 0; way < 2; ++way) {
    std::printf("%s\n", way == 0 ? "times told by the audio system:" : "times taken on arrival:");
    monitors[way].print("second monitor stream − first");
    room[way].print("microphone − first monitor stream");
  }
  return 0;
}

}  // namespace
}  // namespace parlowen

int main(int argc, char** argv) {
  const int trials = argc > 1 ? std::atoi(argv[1]) : 30;
  const int busy = argc > 2 ? std::atoi(argv[2]) : 0;
  return parlowen::run(trials > 0 ? trials : 30, std::max(busy, 0));
}
