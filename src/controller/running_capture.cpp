// The running capture record.
#include "controller/running_capture.h"

#include <utility>

namespace parlowen::controller {

RunningCapture::RunningCapture(audio::CaptureHandle c, std::shared_ptr<audio::CaptureListener> l)
    : capture(std::move(c)), listener(std::move(l)) {}

RunningCapture::~RunningCapture() { stop_watchers(); }

StoppedCapture RunningCapture::stop() && {
  StoppedCapture stopped;
  stopped.early = std::move(early);
  stopped.samples = audio::stop_capture(std::move(capture));
  stop_watchers();
  return stopped;
}

void RunningCapture::stop_watchers() const {
  for (const StopFlag& flag : {level_meter_stop, watchdog_stop, auto_stop_stop})
    if (flag) flag->store(true);
}

std::optional<RunningCapture> take_capture(std::optional<RunningCapture>& slot) {
  std::optional<RunningCapture> taken;
  if (slot) {
    taken.emplace(std::move(*slot));
    slot.reset();
  }
  return taken;
}

}  // namespace parlowen::controller
