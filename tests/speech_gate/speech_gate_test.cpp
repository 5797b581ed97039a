// The speech gate on the real silero model.
#include "speech_gate/speech_gate.h"

#include <gtest/gtest.h>

#include "speech_support/speech_fixtures.h"
#include "support/expected.h"
#include "support/test_dir.h"

namespace parlowen::speech_gate {
namespace {

TEST(VadSpeechGate, TellsSpeechFromSilenceAndQuietNoise) {
  VadSpeechGate gate(testing::speech_model_paths());
  const auto& speech = testing::phrases_fixture();
  const std::vector<std::int16_t> one_phrase(speech.samples.begin(),
                                             speech.samples.begin() + static_cast<std::ptrdiff_t>(speech.phrases[0].end));
  struct Case {
    const char* name;
    std::vector<float> samples;
    bool want;
  };
  const Case cases[] = {
      {"empty recording", {}, false},
      {"one phrase", testing::to_float(one_phrase), true},
      {"3 s of silence", std::vector<float>(48000, 0.0f), false},
      {"3 s of quiet noise", testing::to_float(testing::noise_fixture()), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = gate.speech_gate_has_speech(c.samples, 16000);
    ASSERT_OK(answer);
    EXPECT_EQ(*answer, c.want);
  }
  auto wrong_rate = gate.speech_gate_has_speech({}, 48000);
  ASSERT_FALSE(wrong_rate.has_value());
  EXPECT_EQ(wrong_rate.error().text, "サンプルレートが読み込み時と違います: 16000 と 48000");
}

TEST(VadSpeechGate, LoadFailureIsRetriedAtTheNextCall) {
  testing::TempDir dir;
  const auto paths = model_files::model_file_paths(dir.path());
  VadSpeechGate gate(paths);
  auto failed = gate.speech_gate_has_speech({}, 16000);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text, "音声の区間を探すモデルを読み込めません: " + paths.vad_model.string());

  std::filesystem::create_directories(paths.vad_model.parent_path());
  std::filesystem::copy_file(testing::speech_model_paths().vad_model, paths.vad_model);
  EXPECT_OK(gate.speech_gate_has_speech({}, 16000));
}

}  // namespace
}  // namespace parlowen::speech_gate
