#pragma once
// The controller's private fields, for tests that set up a state directly or
// check one the named operations do not answer. Take the state lock
// (state_mutex) around every access while threads run.

#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "controller/controller.h"

namespace parlowen::controller {

struct ControllerTestAccess {
  static std::mutex& dispatch_mutex(Controller& c) { return c.dispatch_mutex_; }
  static std::mutex& state_mutex(Controller& c) { return c.state_mutex_; }
  static ControllerState& state(Controller& c) { return c.state_; }
  static std::map<RecordingId, PreparedText>& prepared(Controller& c) { return c.prepared_; }
  static std::set<RecordingId>& lost_microphone(Controller& c) { return c.lost_microphone_; }
  static std::optional<LatestResult>& latest(Controller& c) { return c.latest_; }
  static std::optional<RunningCapture>& capture(Controller& c) { return c.capture_; }
  static bool& esc_registered(Controller& c) { return c.esc_registered_; }
  static std::mutex& press_mutex(Controller& c) { return c.press_mutex_; }
  static PressState& hotkey_press(Controller& c) { return c.hotkey_press_; }
  static std::mutex& esc_press_mutex(Controller& c) { return c.esc_press_mutex_; }
  static PressState& esc_press(Controller& c) { return c.esc_press_; }
};

}  // namespace parlowen::controller
