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

// The gate stops at the first finished segment; its answer must be the whole
// pass's wherever the speech lies, and a noisy or silent recording must still
// be read to its end.
TEST(VadSpeechGate, EarlyStopGivesTheWholePassAnswer) {
  auto detector = chunking::VoiceDetector::create(testing::speech_model_paths(), 16000, chunking::kSpeechGateSettings);
  ASSERT_OK(detector);
  const auto& speech = testing::phrases_fixture();
  const std::vector<float> phrase = testing::to_float(std::vector<std::int16_t>(
      speech.samples.begin() + static_cast<std::ptrdiff_t>(speech.phrases[0].start),
      speech.samples.begin() + static_cast<std::ptrdiff_t>(speech.phrases[0].end)));
  const std::vector<float> noise = testing::to_float(testing::noise_fixture());
  auto join = [](std::initializer_list<std::vector<float>> parts) {
    std::vector<float> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const std::vector<float> silence_20s(320000, 0.0f);
  struct Case {
    const char* name;
    std::vector<float> samples;
    bool want;
  };
  const Case cases[] = {
      {"speech early, then silence", join({phrase, silence_20s}), true},
      {"speech late, after silence and noise", join({silence_20s, noise, phrase}), true},
      {"speech running to the end", join({silence_20s, phrase}), true},
      {"60 s of phrases", testing::to_float(testing::repeated_phrases(60.0).samples), true},
      {"silence and noise only", join({silence_20s, noise, silence_20s, noise}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto whole = chunking::detect_speech_segments(*detector, c.samples, 16000);
    ASSERT_OK(whole);
    auto early = has_finished_segment(*detector, c.samples, 16000);
    ASSERT_OK(early);
    EXPECT_EQ(*early, !whole->empty());
    EXPECT_EQ(*early, c.want);
  }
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
