// The whole recogniser path on the real library with the stand-in models:
// load, streams, hotwords, decode, result, piece joining and the merge. The
// stand-in main model says "テスト" and the supplement "Kit" ("Git" when the
// hotword line "G i t" is given), so every merged piece reads "Kit" or "Git".
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "audio/recording_buffer.h"
#include "asr/sherpa_engine.h"
#include "asr/sherpa_recognizer.h"
#include "speech_support/speech_fixtures.h"
#include "support/expected.h"
#include "support/test_dir.h"

namespace parlowen::asr {
namespace {

using testing::to_float;

TEST(StandInRecognition, MainAndSupplementWithHotwords) {
  auto recognizer = new_speech_recognizer(testing::speech_model_paths());
  const auto speech = to_float(testing::phrases_fixture().samples);
  struct Case {
    const char* hints;
    const char* want;
  };
  const Case cases[] = {
      {"", "Kit"},
      {"G i t", "Git"},
      {"G i t H u b", "Kit"},  // a phrase matched only in part earns nothing
      {"W i F i\nG i t", "Git"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hints);
    recognizer->set_term_hints(c.hints);
    auto text = recognizer->recognize_recording(speech, 16000);
    ASSERT_OK(text);
    EXPECT_EQ(*text, c.want);
  }
}

TEST(StandInRecognition, LongRecordingsAreRecognisedInPiecesAndEmptyOnesToo) {
  auto recognizer = new_speech_recognizer(testing::speech_model_paths());
  const auto long_speech = to_float(testing::repeated_phrases(35.0).samples);
  EXPECT_EQ(recognizer->plan_recognition_pieces(long_speech, 16000).size(), 2u);
  EXPECT_EQ(recognizer->recognize_recording(long_speech, 16000), "KitKit");
  EXPECT_EQ(recognizer->recognize_recording({}, 16000), "");
}

TEST(StandInRecognition, EarlyRecognitionBorrowsTheSegmentationDetector) {
  auto recognizer = new_speech_recognizer(testing::speech_model_paths());
  auto buffer = audio::new_recording_buffer();
  EXPECT_EQ(recognizer->start_early_recognition(buffer), nullptr) << "no detector before the warm-up";
  ASSERT_OK(recognizer->preload_recognizers());
  (void)buffer->append_within_limit(testing::phrases_fixture().samples);
  auto early = recognizer->start_early_recognition(buffer);
  ASSERT_NE(early, nullptr);
  auto result = early->finish(to_float(testing::phrases_fixture().samples));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->text, "Kit");
  EXPECT_NE(recognizer->start_early_recognition(buffer), nullptr) << "the detector came back";
}

TEST(StandInRecognition, OneRecogniserServesSeveralThreadsAtOnce) {
  auto recognizer = new_speech_recognizer(testing::speech_model_paths());
  ASSERT_OK(recognizer->preload_recognizers());
  const std::vector<float> piece(16000 * 2, 0.01f);
  std::vector<std::expected<std::string, AsrError>> results(4, std::string());
  {
    std::vector<std::jthread> threads;
    for (auto& r : results)
      threads.emplace_back([&] {
        for (int i = 0; i < 5 && r; ++i) r = recognizer->recognize_piece_text(piece, 16000);
      });
  }
  for (const auto& r : results) EXPECT_EQ(r, "Kit");
}

TEST(StandInRecognition, MissingModelIsNamedInTheError) {
  testing::TempDir dir;
  const auto paths = model_files::model_file_paths(dir.path());
  auto missing = make_sherpa_engine()->load_main(paths);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(display_text(missing.error()), "モデルを読み込めません: " + paths.main_model.string());
}

// Corrupt files make the library throw (and leak a few bytes); the throw
// must become LoadFailed. In a child that ends with _exit, so neither an
// uncaught throw nor the library's leak reaches this test program.
[[noreturn]] void load_corrupt_models(const std::filesystem::path& dir) {
  for (const auto& f : std::filesystem::recursive_directory_iterator(testing::speech_resource_dir()))
    if (f.is_regular_file())
      testing::write_test_file(dir / std::filesystem::relative(f.path(), testing::speech_resource_dir()),
                               f.path().extension() == ".onnx" ? std::string(4096, 'x') : testing::read_test_file(f.path()));
  const auto paths = model_files::model_file_paths(dir);
  auto engine = make_sherpa_engine();
  auto main = engine->load_main(paths);
  auto supplement = engine->load_supplement(paths);
  const bool ok = !main && display_text(main.error()) == "モデルを読み込めません: " + paths.main_model.string() &&
                  !supplement &&
                  display_text(supplement.error()) == "モデルを読み込めません: " + paths.supplement_encoder.string();
  std::fflush(nullptr);
  ::_exit(ok ? 0 : 1);
}

TEST(StandInRecognitionDeathTest, CorruptModelsAreLoadErrors) {
  testing::TempDir dir;
  EXPECT_EXIT(load_corrupt_models(dir.path()), ::testing::ExitedWithCode(0), "");
}

// A hotwords stream on the SenseVoice recogniser ends the process inside the
// library: the main decoder must ignore hotwords. In a child, so that a
// regression fails this test instead of ending the test program.
[[noreturn]] void decode_with_hotwords_on_main() {
  auto main = make_sherpa_engine()->load_main(testing::speech_model_paths());
  if (!main) std::exit(2);
  const auto text = (*main)->decode(std::vector<float>(16000, 0.01f), 16000, "G i t");
  std::exit(text == std::string(testing::kStandInMainText) ? 0 : 1);
}

TEST(StandInRecognitionDeathTest, MainRecogniserNeverTakesHotwords) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(decode_with_hotwords_on_main(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace parlowen::asr
