// The echo room and its trial; see echo_room.h.
#include "pulse/echo_room.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include "echo_cancel/echo_capture.h"
#include "sound/cue_sounds.h"

namespace parlowen::testing {
namespace {

using Samples = std::vector<std::int16_t>;

// The frames a canceller is fed, kept for measuring the echo's lag.
struct FedFrames {
  std::mutex mutex;
  std::vector<float> render;   // guarded by mutex
  std::vector<float> capture;  // guarded by mutex
};

class TappedCanceller final : public echo_cancel::EchoCanceller {
 public:
  TappedCanceller(std::unique_ptr<echo_cancel::EchoCanceller> inner, std::shared_ptr<FedFrames> fed)
      : inner_(std::move(inner)), fed_(std::move(fed)) {}
  std::expected<void, std::string> process_render(std::span<const float, echo_cancel::kFrameSamples> r) override {
    {
      std::lock_guard lock(fed_->mutex);
      fed_->render.insert(fed_->render.end(), r.begin(), r.end());
    }
    return inner_->process_render(r);
  }
  std::expected<void, std::string> process_capture(std::span<float, echo_cancel::kFrameSamples> c) override {
    {
      std::lock_guard lock(fed_->mutex);
      fed_->capture.insert(fed_->capture.end(), c.begin(), c.end());
    }
    return inner_->process_capture(c);
  }

 private:
  std::unique_ptr<echo_cancel::EchoCanceller> inner_;
  std::shared_ptr<FedFrames> fed_;
};

// Index of the first sample reaching 30 % of the loudest of the first
// second: the attack of the cue (2 ms), where the tones are still one.
// Cross-correlation would not do: the cue's tones repeat together every
// 7.6 ms, so neighbouring lags match almost as well as the true one.
std::size_t onset(const std::vector<float>& x) {
  const std::size_t n = std::min<std::size_t>(16000, x.size());
  float peak = 0;
  for (std::size_t i = 0; i < n; ++i) peak = std::max(peak, std::fabs(x[i]));
  std::size_t i = 0;
  while (i < n && std::fabs(x[i]) < 0.3f * peak) ++i;
  return i;
}

// The lag of the echo's onset behind the reference's, in ms.
double echo_lag_ms(const std::vector<float>& render, const std::vector<float>& capture) {
  return (static_cast<double>(onset(capture)) - static_cast<double>(onset(render))) / 16.0;
}

}  // namespace

bool open_echo_room(const PulseDaemon& daemon) {
  std::vector<std::string> args{"load-module"};
  args.insert(args.end(), std::begin(kEchoRoomModule), std::end(kEchoRoomModule));
  return daemon.pactl(args);
}

EchoTrial run_echo_trial(const audio::CaptureServices& services, sound::CuePlayer& player,
                         const echo_cancel::EchoCancellerFactory& factory, int echo_recordings) {
  auto fed = std::make_shared<FedFrames>();
  auto canceller = std::make_shared<echo_cancel::SharedEchoCanceller>(
      [fed, factory]() -> std::expected<std::unique_ptr<echo_cancel::EchoCanceller>, std::string> {
        auto inner = factory();
        if (!inner) return std::unexpected(inner.error());
        return std::make_unique<TappedCanceller>(std::move(*inner), fed);
      });
  auto record_with_cue = [&](bool cancel) {
    auto handle = cancel ? echo_cancel::start_capture_with_echo_cancel(services, canceller, std::nullopt, {})
                         : audio::start_capture_plain(services, std::nullopt, {});
    if (!handle) return Samples{};
    sound::play_cue(player, sound::CueSound::Start);
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    return audio::stop_capture(std::move(*handle));
  };

  EchoTrial trial;
  const Samples plain = record_with_cue(false);
  trial.plain_samples = plain.size();
  trial.plain_db = energy_db(plain, 0, 16000);
  for (int k = 0; k < echo_recordings; ++k) {
    {
      std::lock_guard lock(fed->mutex);
      fed->render.clear();
      fed->capture.clear();
    }
    const Samples cancelled = record_with_cue(true);
    std::lock_guard lock(fed->mutex);
    trial.recordings.push_back({cancelled.size(), energy_db(cancelled, 0, 16000), echo_lag_ms(fed->render, fed->capture)});
  }
  return trial;
}

}  // namespace parlowen::testing
