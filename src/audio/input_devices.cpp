// Device listing and the choice of the microphone.
#include "audio/input_devices.h"

#include "common/log.h"

namespace parlowen::audio {

std::expected<std::vector<InputDeviceEntry>, RecorderError> list_input_devices(AudioSystem& audio) {
  auto devices = audio.input_devices();
  if (!devices) return std::unexpected(RecorderError::open_failed(devices.error()));
  std::vector<InputDeviceEntry> entries;
  for (auto& device : *devices) {
    auto name = device->name();
    if (!name) continue;
    entries.push_back({std::move(*name), std::move(device)});
  }
  return entries;
}

std::expected<std::vector<std::string>, RecorderError> list_input_device_names(AudioSystem& audio) {
  auto entries = list_input_devices(audio);
  if (!entries) return std::unexpected(entries.error());
  std::vector<std::string> names;
  names.reserve(entries->size());
  for (auto& entry : *entries) names.push_back(std::move(entry.name));
  return names;
}

std::expected<std::shared_ptr<AudioDevice>, RecorderError> choose_input_device(
    AudioSystem& audio, const std::optional<std::string>& microphone_name) {
  if (microphone_name && !microphone_name->empty()) {
    auto entries = list_input_devices(audio);
    if (!entries) return std::unexpected(entries.error());
    for (auto& entry : *entries)
      if (entry.name == *microphone_name) return std::move(entry.device);
    log_line("選んだマイクが接続されていないので、既定のマイクで録音します");
  }
  auto device = audio.default_input_device();
  if (!device) return std::unexpected(RecorderError::no_input_device());
  return device;
}

}  // namespace parlowen::audio
