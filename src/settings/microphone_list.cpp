// The microphone record of the settings answer; see microphone_list.h.
#include "settings/microphone_list.h"

namespace parlowen::settings {

nlohmann::ordered_json microphone_list_json(const MicrophoneList& list) {
  nlohmann::ordered_json j;
  j["selected"] = list.selected ? nlohmann::ordered_json(*list.selected) : nullptr;
  j["devices"] = list.devices;
  j["listingFailed"] = list.listing_failed;
  j["selectedMissing"] = list.selected_missing;
  return j;
}

}  // namespace parlowen::settings
