#pragma once
// Events to the pages of the program's windows: the one seam through which
// the controller, the stores' page commands and the updater tell a page that
// something changed. The shell implements it; tests use
// tests/fakes/fake_event_sink.h.
//
// Threads: emit_to may be called from any thread and returns without waiting
// for the shell's main loop.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace parlowen {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Sends the event `name` with `payload` (null for none) to the page of the
  // window labelled `window`. The shell's error text on failure.
  [[nodiscard]] virtual std::expected<void, std::string>
  emit_to(std::string_view window, std::string_view name, const nlohmann::ordered_json& payload) = 0;
};

}  // namespace parlowen
