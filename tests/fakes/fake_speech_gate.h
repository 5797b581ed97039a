#pragma once
// A speech gate that answers what the test says and records the calls.

#include <stdexcept>
#include <vector>

#include "speech_gate/speech_gate.h"

namespace parlowen::testing {

struct FakeSpeechGate final : speech_gate::SpeechGate {
  std::expected<bool, speech_gate::VadError> speech_gate_has_speech(std::span<const float> samples,
                                                                    std::uint32_t sample_rate) override {
    calls.push_back({samples.size(), sample_rate});
    if (throws) throw std::runtime_error("gate fault");
    return answer;
  }
  struct Call {
    std::size_t samples;
    std::uint32_t sample_rate;
  };
  std::vector<Call> calls;
  std::expected<bool, speech_gate::VadError> answer = true;
  bool throws = false;
};

}  // namespace parlowen::testing
