#pragma once
// Records emitted events; can be told to fail.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/event_sink.h"

namespace parlowen::testing {

class FakeEventSink final : public EventSink {
 public:
  struct Event {
    std::string window;
    std::string name;
    nlohmann::ordered_json payload;
  };

  std::expected<void, std::string> emit_to(std::string_view window, std::string_view name,
                                           const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(window), std::string(name), payload});
    if (throwing_event && *throwing_event == name) throw 42;  // not a std::exception
    if (failure) return std::unexpected(*failure);
    return {};
  }

  // When set, every emit is recorded and then fails with this text.
  std::optional<std::string> failure;
  // When set, an emit of this name is recorded and then throws, as a fault.
  std::optional<std::string> throwing_event;

  [[nodiscard]] std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  [[nodiscard]] std::size_t count(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const Event& e : events_) n += e.name == name;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace parlowen::testing
