// The process-wide canceller slot.
#include "echo_cancel/echo_canceller.h"

namespace parlowen::echo_cancel {
namespace {

// Keeps one canceller in a slot that lock() fills on first use and hands out together with the
// held mutex; the class here fills the slot when creation fails.
class UnavailableCanceller final : public EchoCanceller {
 public:
  explicit UnavailableCanceller(std::string why) : why_(std::move(why)) {}
  std::expected<void, std::string> process_render(std::span<const float, kFrameSamples>) override {
    return std::unexpected(why_);
  }
  std::expected<void, std::string> process_capture(std::span<float, kFrameSamples>) override {
    return std::unexpected(why_);
  }

 private:
  std::string why_;
};

}  // namespace

SharedEchoCanceller::Lease SharedEchoCanceller::lock() {
  std::unique_lock lock(mutex_);
  if (!canceller_) {
    auto made = factory_();
    // The slot is filled on failure too, so later calls do not run the factory again.
    canceller_ = made ? std::move(*made) : std::make_unique<UnavailableCanceller>(made.error());
  }
  return Lease(std::move(lock), canceller_.get());
}

}  // namespace parlowen::echo_cancel
