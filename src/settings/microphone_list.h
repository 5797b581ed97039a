#pragma once
// The microphone part of the page's settings answer: the chosen device, the
// devices found and two flags the command layer works out.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace parlowen::settings {

struct MicrophoneList {
  std::optional<std::string> selected;  // the microphone_name setting
  std::vector<std::string> devices;     // input devices found, in list order
  bool listing_failed = false;          // reading the device list failed
  bool selected_missing = false;        // `selected` is not among `devices`
  bool operator==(const MicrophoneList&) const = default;
};

// The JSON object with the keys selected (null when absent), devices,
// listingFailed and selectedMissing, in that order.
[[nodiscard]] nlohmann::ordered_json microphone_list_json(const MicrophoneList& list);

}  // namespace parlowen::settings
