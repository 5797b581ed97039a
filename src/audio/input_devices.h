#pragma once
// Finding the microphone to record from, and the device list of the settings
// page.
//
// Threads: blocking calls into the audio system; run them on the capture
// thread or a worker, never on an audio callback thread.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_system.h"
#include "audio/recorder_error.h"

namespace parlowen::audio {

struct InputDeviceEntry {
  std::string name;
  std::shared_ptr<AudioDevice> device;
};

// The capture devices whose name can be read, in enumeration order (a device
// whose name fails is skipped silently). A failed enumeration gives
// OpenFailed with the audio system's text.
[[nodiscard]] std::expected<std::vector<InputDeviceEntry>, RecorderError> list_input_devices(
    AudioSystem& audio);

// The names of list_input_devices, in the same order.
[[nodiscard]] std::expected<std::vector<std::string>, RecorderError> list_input_device_names(
    AudioSystem& audio);

// The device to record from. An absent or empty name gives the default input
// device. Otherwise the first device whose name equals it byte for byte; when
// none does, logs "選んだマイクが接続されていないので、既定のマイクで録音します"
// and takes the default. A failed listing is returned as it is (no fallback);
// no default device gives NoInputDevice.
[[nodiscard]] std::expected<std::shared_ptr<AudioDevice>, RecorderError> choose_input_device(
    AudioSystem& audio, const std::optional<std::string>& microphone_name);

}  // namespace parlowen::audio
