#pragma once
// Records synthetic key events; the event number `fail_at` (0-based, counted
// over the whole life of the fake) and every later one until `fail_count`
// failures have happened are refused.

#include <functional>
#include <limits>
#include <vector>

#include "paste/key_injector.h"

namespace parlowen::testing {

class FakeKeyInjector final : public paste::KeyInjector {
 public:
  struct Event {
    paste::InjectedKey key;
    bool down;
    bool delivered;
    friend bool operator==(const Event&, const Event&) = default;
  };
  bool inject(paste::InjectedKey key, bool down) override {
    const std::size_t n = events.size();
    const bool delivered = n < fail_at || n >= fail_at + fail_count;
    events.push_back({key, down, delivered});
    if (on_event) on_event(events.back());
    return delivered;
  }
  std::size_t fail_at = std::numeric_limits<std::size_t>::max() / 2;
  std::size_t fail_count = 1;
  std::function<void(const Event&)> on_event;  // runs after each event is recorded
  std::vector<Event> events;
};

}  // namespace parlowen::testing
