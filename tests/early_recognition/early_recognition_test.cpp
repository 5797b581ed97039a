// Early recognition with the real silero detector and a recogniser that
// answers "[n]" for a piece of n samples.
#include "early_recognition/early_recognition.h"

#include <gtest/gtest.h>

#include "audio/recording_buffer.h"
#include "fakes/fake_piece_recognizer.h"
#include "speech_support/speech_fixtures.h"
#include "support/test_dir.h"

namespace parlowen::early_recognition {
namespace {

using testing::FakePieceRecognizer;

// Throws rather than asserts, because gtest's ASSERT macros need a function returning void; the
// exception still fails the calling test. Each call makes a fresh detector and moves it into the
// recogniser, so no test inherits another's state.
std::shared_ptr<FakePieceRecognizer> recognizer_with_detector() {
  auto d = chunking::VoiceDetector::create(testing::speech_model_paths(), 16000, chunking::kSegmentationSettings);
  if (!d) throw std::runtime_error(d.error().text);
  return std::make_shared<FakePieceRecognizer>(std::move(*d));
}

// The whole recording is in the buffer before recognition starts, so the tests below feed nothing
// while it runs.
std::shared_ptr<audio::RecordingStore> buffer_with(const std::vector<std::int16_t>& samples) {
  auto buffer = audio::new_recording_buffer();
  (void)buffer->append_within_limit(samples);
  return buffer;
}

// What the whole-recording plan cuts a recording into, as "[n]" texts.
std::string whole_plan_text(const std::vector<float>& samples) {
  // Uses the same rate and settings as the recogniser's detector; otherwise the cuts could differ
  // for reasons that have nothing to do with early recognition.
  auto d = chunking::VoiceDetector::create(testing::speech_model_paths(), 16000, chunking::kSegmentationSettings);
  auto segments = chunking::detect_speech_segments(*d, samples, 16000);
  std::string text;
  // Only lengths reach the text: a piece from 1000 to 5000 adds "[4000]".
  for (const auto& p : chunking::plan_pieces(samples.size(), 16000, *segments))
    text += "[" + std::to_string(p.end - p.start) + "]";
  return text;
}

TEST(EarlyRecognition, ShortRecordingIsRecognisedWholeAtTheFinish) {
  // The empty recording still has to give a result, "[0]", rather than no value.
  for (const bool empty : {false, true}) {
    SCOPED_TRACE(empty ? "empty" : "13 s");
    auto recognizer = recognizer_with_detector();
    const std::vector<std::int16_t> samples = empty ? std::vector<std::int16_t>{} : testing::phrases_fixture().samples;
    auto handle = start_early_recognition(recognizer, buffer_with(samples));
    ASSERT_NE(handle, nullptr);
    auto result = handle->finish(testing::to_float(samples));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->text, "[" + std::to_string(samples.size()) + "]");
    EXPECT_EQ(result->early_pieces, 0u);
    EXPECT_TRUE(recognizer->has_detector());
  }
}

TEST(EarlyRecognition, LongRecordingCutsItsFirstPieceWhileRecording) {
  const testing::SpeechFixture recording = testing::repeated_phrases(70.0);
  const std::vector<float> samples = testing::to_float(recording.samples);
  auto recognizer = recognizer_with_detector();
  auto handle = start_early_recognition(recognizer, buffer_with(recording.samples));
  ASSERT_NE(handle, nullptr);
  // Recognition runs alongside the test, so without this wait the finish could come before any
  // early piece and the count below could be 0.
  ASSERT_TRUE(recognizer->wait_for_pieces(1)) << "no piece recognised while recording";
  auto result = handle->finish(samples);
  ASSERT_TRUE(result.has_value());
  // A lower bound, as the number of further pieces done before the finish depends on timing.
  EXPECT_GE(result->early_pieces, 1u);
  // The same pieces as the plan of the whole recording: the first ends at a
  // pause within 30 s, not at a hard cut.
  EXPECT_EQ(result->text, whole_plan_text(samples));
  // 30 s at 16,000 samples a second is 480,000, so a first piece cut at exactly the limit fails
  // this check.
  EXPECT_LT(recognizer->pieces().front(), 480'000u);
  EXPECT_TRUE(recognizer->has_detector());
}

TEST(EarlyRecognition, StepTakesWholeWindowsOnlyAndStopsRecognisingAfterAnError) {
  auto recognizer = recognizer_with_detector();
  recognizer->fail_piece(1);
  const testing::SpeechFixture recording = testing::repeated_phrases(40.0);
  // The state is built and stepped by hand, without start_early_recognition, so what each step
  // took can be checked exactly.
  EarlyState state;
  state.recognizer = recognizer;
  state.detector = recognizer->take_segment_vad();
  state.recording = audio::new_recording_buffer();
  (void)state.recording->append_within_limit(std::span(recording.samples).first(1000));
  run_early_recognition(state);
  // Of 1000 samples one window of 512 is taken and 488 stay behind.
  EXPECT_EQ(state.samples.size(), 512u) << "the rest waits for a whole window";
  (void)state.recording->append_within_limit(std::span(recording.samples).subspan(1000));
  run_early_recognition(state);
  // No samples have arrived since the last step; this one shows that the stored error also
  // prevents a retry.
  run_early_recognition(state);
  // Integer division rounds down to whole windows: 1000 / 512 * 512 is 512.
  EXPECT_EQ(state.samples.size(), recording.samples.size() / 512 * 512);
  EXPECT_EQ(state.error, "認識に失敗しました: 結果を取得できません");
  // The failed attempt itself is counted, hence 1 and not 0.
  EXPECT_EQ(recognizer->pieces().size(), 1u) << "nothing more after the first error";
}

TEST(EarlyRecognition, EveryDoubtFallsBackToWholeRecognition) {
  // One piece is ready while recording; the second is left to the finish.
  const testing::SpeechFixture recording = testing::repeated_phrases(40.0);
  const std::vector<float> samples = testing::to_float(recording.samples);
  std::vector<float> changed = samples;
  // The length stays the same, so only a comparison of sample values can notice this change.
  changed[1000] += 0.5f;
  const std::vector<float> shorter(samples.begin(), samples.begin() + 1000);
  struct Case {
    const char* name;
    std::size_t fail_piece;  // 0: none
    // Points at the vectors above, which must outlive the table.
    const std::vector<float>* final_samples;
    std::string want_log;
  };
  const Case cases[] = {
      {"a piece failed while recording", 1, &samples,
       "先行認識に失敗したので、停止後にまとめて認識します: 認識に失敗しました: 結果を取得できません"},
      {"final recording differs in one sample", 0, &changed, "先行認識の標本が録音と一致しないので、停止後にまとめて認識します"},
      {"final recording is shorter", 0, &shorter, "先行認識の標本が録音と一致しないので、停止後にまとめて認識します"},
      {"the rest fails", 2, &samples,
       "残りの区間の認識に失敗したので、停止後にまとめて認識します: 認識に失敗しました: 結果を取得できません"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto recognizer = recognizer_with_detector();
    if (c.fail_piece) recognizer->fail_piece(c.fail_piece);
    auto handle = start_early_recognition(recognizer, buffer_with(recording.samples));
    ASSERT_NE(handle, nullptr);
    // Holds for the failing first piece too, since attempts are counted. It also places piece 2
    // after the early one.
    ASSERT_TRUE(recognizer->wait_for_pieces(1));
    // Opened just before the finish, so that the single line compared below is the reason for
    // falling back.
    testing::LogCapture log;
    EXPECT_FALSE(handle->finish(*c.final_samples).has_value());
    EXPECT_EQ(log.lines(), std::vector<std::string>{c.want_log});
    EXPECT_TRUE(recognizer->has_detector()) << "the detector goes back on every path";
  }
}

TEST(EarlyRecognition, OneRecordingAtATimeAndDroppingCancels) {
  auto recognizer = recognizer_with_detector();
  auto buffer = buffer_with(testing::phrases_fixture().samples);
  auto first = start_early_recognition(recognizer, buffer);
  ASSERT_NE(first, nullptr);
  // A second start is refused with null instead of waiting for the detector.
  EXPECT_EQ(start_early_recognition(recognizer, buffer), nullptr) << "the detector is on loan";
  first.reset();
  // Dropping the handle does not promise that the detector is back at once, so the next start must
  // wait for its return.
  ASSERT_TRUE(recognizer->wait_for_returns(1));
  EXPECT_NE(start_early_recognition(recognizer, buffer), nullptr);
}

}  // namespace
}  // namespace parlowen::early_recognition
