#pragma once
// The seam to the system's sound output for cue sounds. The PulseAudio player
// lives in src/platform/linux/pulse; tests use tests/fakes/fake_cue_player.h.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace parlowen::sound {

class CuePlayer {
 public:
  virtual ~CuePlayer() = default;
  // Starts playing the WAV image on the default output and returns at once;
  // a cue still playing is cut off. `wav` must stay alive for the process
  // (cue images are). The error is the system's text. Any thread.
  [[nodiscard]] virtual std::expected<void, std::string> play(std::span<const std::uint8_t> wav) = 0;
};

}  // namespace parlowen::sound
