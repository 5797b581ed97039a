// The real capture starts: the echo-cancelled capture and the plain one.
#include <utility>

#include "controller/effect_seams.h"
#include "echo_cancel/echo_capture.h"

namespace parlowen::controller {
namespace {

class SystemCaptureStarter final : public CaptureStarter {
 public:
  SystemCaptureStarter(audio::CaptureServices services, std::shared_ptr<echo_cancel::SharedEchoCanceller> canceller)
      : services_(std::move(services)), canceller_(std::move(canceller)) {}

  std::expected<audio::CaptureHandle, audio::RecorderError> start_with_echo_cancel(
      const std::optional<std::string>& microphone, audio::CaptureTarget target) override {
    return echo_cancel::start_capture_with_echo_cancel(services_, canceller_, microphone, std::move(target));
  }
  std::expected<audio::CaptureHandle, audio::RecorderError> start_plain(const std::optional<std::string>& microphone,
                                                                        audio::CaptureTarget target) override {
    return audio::start_capture_plain(services_, microphone, std::move(target));
  }

 private:
  const audio::CaptureServices services_;
  const std::shared_ptr<echo_cancel::SharedEchoCanceller> canceller_;
};

}  // namespace

std::shared_ptr<CaptureStarter> make_capture_starter(audio::CaptureServices services,
                                                     std::shared_ptr<echo_cancel::SharedEchoCanceller> canceller) {
  return std::make_shared<SystemCaptureStarter>(std::move(services), std::move(canceller));
}

}  // namespace parlowen::controller
