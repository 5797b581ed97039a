#pragma once
// Why a capture (a recording or the microphone test) could not start.

#include <string>

namespace parlowen::audio {

enum class RecorderErrorKind {
  NoInputDevice,  // no default input device, and the named one (if any) absent
  OpenFailed,     // the device or its stream could not be opened; see detail
};

struct RecorderError {
  RecorderErrorKind kind = RecorderErrorKind::OpenFailed;
  std::string detail;  // the audio system's text; empty for NoInputDevice

  [[nodiscard]] static RecorderError no_input_device() { return {RecorderErrorKind::NoInputDevice, {}}; }
  [[nodiscard]] static RecorderError open_failed(std::string detail) {
    return {RecorderErrorKind::OpenFailed, std::move(detail)};
  }
  friend bool operator==(const RecorderError&, const RecorderError&) = default;
};

// "入力デバイス（マイク）がありません" or "マイクを開けません: {detail}".
[[nodiscard]] std::string display_text(const RecorderError& error);

}  // namespace parlowen::audio
