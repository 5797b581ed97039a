#pragma once
// PulseAudio implementations of the audio seams and the WebRTC echo canceller.
//
//   make_pulse_audio_system  input devices = sources that are not monitors,
//                            named by their description; an input stream on an
//                            output device (a sink) records its monitor.
//   make_pulse_cue_player    plays WAV images on the default sink.
//   create_webrtc_echo_canceller  AudioProcessing 0.3: echo cancellation with
//                            the extended filter, plus the high-pass filter.

#include <expected>
#include <memory>
#include <string>

#include "audio/audio_system.h"
#include "echo_cancel/echo_canceller.h"
#include "sound/cue_player.h"

namespace parlowen::platform_linux {

[[nodiscard]] std::shared_ptr<audio::AudioSystem> make_pulse_audio_system();
[[nodiscard]] std::shared_ptr<sound::CuePlayer> make_pulse_cue_player();
[[nodiscard]] std::expected<std::unique_ptr<echo_cancel::EchoCanceller>, std::string> create_webrtc_echo_canceller();

}  // namespace parlowen::platform_linux
