// The echo canceller on WebRTC AudioProcessing 0.3: the classic AEC with its
// extended filter and delay-agnostic mode, plus the high-pass filter, on
// 10 ms frames of 16 kHz mono float. Render and capture are already lined up
// in time by the caller, so the stream delay given before every capture frame
// is 0 (the library refuses capture frames without one).
//
// Measured on recorded frames of the test room (bench/README.md): reported
// delays from 0 to 40 ms change nothing, as the library keeps at least 20 ms
// of reference of its own; 60 ms holds the reference back further and cost
// cancellation (one recording in eight below 20 dB instead of one in 150,
// and every one without the delay-agnostic mode). A delay cannot bring the
// reference forward, and that is what this canceller needs: it removes next
// to nothing of an echo that reaches it less than about 10 ms after its
// reference. The caller feeds the reference ahead (echo_frames.h,
// kReferenceLead).
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <fmt/format.h>

#include "platform/linux/pulse/pulse_audio.h"

namespace parlowen::platform_linux {
namespace {

class WebRtcEchoCanceller final : public echo_cancel::EchoCanceller {
 public:
  explicit WebRtcEchoCanceller(std::unique_ptr<webrtc::AudioProcessing> apm) : apm_(std::move(apm)) {}

  std::expected<void, std::string> process_render(std::span<const float, echo_cancel::kFrameSamples> render) override {
    std::array<float, echo_cancel::kFrameSamples> out{};
    const float* in_channels[] = {render.data()};
    float* out_channels[] = {out.data()};
    return check(apm_->ProcessReverseStream(in_channels, kMono16k, kMono16k, out_channels));
  }

  std::expected<void, std::string> process_capture(std::span<float, echo_cancel::kFrameSamples> capture) override {
    if (auto delay = check(apm_->set_stream_delay_ms(0)); !delay) return delay;
    std::array<float, echo_cancel::kFrameSamples> out{};
    const float* in_channels[] = {capture.data()};
    float* out_channels[] = {out.data()};
    auto done = check(apm_->ProcessStream(in_channels, kMono16k, kMono16k, out_channels));
    if (done) std::copy(out.begin(), out.end(), capture.begin());
    return done;
  }

 private:
  static std::expected<void, std::string> check(int rc) {
    if (rc == webrtc::AudioProcessing::kNoError) return {};
    return std::unexpected(fmt::format("AudioProcessing のエラー {}", rc));
  }

  inline static const webrtc::StreamConfig kMono16k{16000, 1};
  std::unique_ptr<webrtc::AudioProcessing> apm_;
};

}  // namespace

std::expected<std::unique_ptr<echo_cancel::EchoCanceller>, std::string> create_webrtc_echo_canceller() {
  webrtc::Config config;
  config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
  config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
  std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create(config));
  if (!apm) return std::unexpected(std::string("AudioProcessing を作れません"));
  webrtc::ProcessingConfig processing;
  for (webrtc::StreamConfig* s : {&processing.input_stream(), &processing.output_stream(),
                                  &processing.reverse_input_stream(), &processing.reverse_output_stream()}) {
    s->set_sample_rate_hz(16000);
    s->set_num_channels(1);
  }
  if (int rc = apm->Initialize(processing); rc != webrtc::AudioProcessing::kNoError)
    return std::unexpected(fmt::format("AudioProcessing のエラー {}", rc));
  if (apm->high_pass_filter()->Enable(true) != webrtc::AudioProcessing::kNoError ||
      apm->echo_cancellation()->Enable(true) != webrtc::AudioProcessing::kNoError ||
      apm->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kHighSuppression) !=
          webrtc::AudioProcessing::kNoError)
    return std::unexpected(std::string("AudioProcessing の設定に失敗しました"));
  return std::make_unique<WebRtcEchoCanceller>(std::move(apm));
}

}  // namespace parlowen::platform_linux
