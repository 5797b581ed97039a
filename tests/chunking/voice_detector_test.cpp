// The voice-activity detector on the real silero model and espeak-ng speech.
#include "chunking/voice_detector.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "chunking/segment_slot.h"
#include "speech_support/speech_fixtures.h"
#include "support/expected.h"
#include "support/test_dir.h"

namespace parlowen::chunking {
namespace {

using testing::phrases_fixture;
using testing::speech_model_paths;
using testing::to_float;

// Segment edges move with the phase of the input against the 512-sample
// window grid and the detector back-dates starts; allow 0.6 s.
constexpr std::uint64_t kSlack = 9600;

bool near(std::uint64_t a, std::uint64_t b) { return (a > b ? a - b : b - a) <= kSlack; }

// Every phrase has exactly one segment that starts and ends near it.
void expect_phrases_found(const std::vector<SpeechSegment>& segments, const std::vector<testing::Phrase>& phrases) {
  ASSERT_EQ(segments.size(), phrases.size());
  for (std::size_t i = 0; i < phrases.size(); ++i) {
    SCOPED_TRACE(phrases[i].name + " at " + std::to_string(phrases[i].start));
    EXPECT_TRUE(near(segments[i].start, phrases[i].start)) << segments[i].start;
    EXPECT_TRUE(near(segments[i].end, phrases[i].end)) << segments[i].end;
  }
}

VoiceDetector make_detector(const VadSettings& settings = kSegmentationSettings) {
  auto d = VoiceDetector::create(speech_model_paths(), kVadSampleRate, settings);
  if (!d) throw std::runtime_error(d.error().text);
  return std::move(*d);
}

TEST(VoiceDetector, PinnedLibraryVersionIsLoaded) { EXPECT_EQ(sherpa_version_error(), std::nullopt); }

TEST(VoiceDetector, FindsEachPhraseAndTheSameAgainAfterReset) {
  VoiceDetector detector = make_detector();
  const auto samples = to_float(phrases_fixture().samples);
  auto first = detect_speech_segments(detector, samples, kVadSampleRate);
  ASSERT_OK(first);
  expect_phrases_found(*first, phrases_fixture().phrases);
  auto second = detect_speech_segments(detector, samples, kVadSampleRate);
  ASSERT_OK(second);
  EXPECT_EQ(*second, *first);
}

TEST(VoiceDetector, SpeechRunningToTheEndIsClosedByTheFlush) {
  VoiceDetector detector = make_detector();
  const testing::Phrase last = phrases_fixture().phrases.back();
  const std::uint64_t cut = (last.start + last.end) / 2;
  const auto all = to_float(phrases_fixture().samples);
  const std::vector<float> samples(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(cut));
  auto segments = detect_speech_segments(detector, samples, kVadSampleRate);
  ASSERT_OK(segments);
  ASSERT_EQ(segments->size(), 4u);
  EXPECT_TRUE(near(segments->back().start, last.start));
  EXPECT_GE(segments->back().end + 576, cut);
}

TEST(VoiceDetector, EmptyInputAndWrongRate) {
  VoiceDetector detector = make_detector();
  auto none = detect_speech_segments(detector, {}, kVadSampleRate);
  ASSERT_OK(none);
  EXPECT_TRUE(none->empty());
  auto wrong = detect_speech_segments(detector, {}, 8000);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().text, "サンプルレートが読み込み時と違います: 16000 と 8000");
}

TEST(VoiceDetector, MissingModelIsNamedInTheError) {
  testing::TempDir empty;
  const auto missing = model_files::model_file_paths(empty.path());
  auto failed = VoiceDetector::create(missing, kVadSampleRate, kSegmentationSettings);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text, "音声の区間を探すモデルを読み込めません: " + missing.vad_model.string());
}

// A corrupt file makes the library throw (and leak a few bytes); the throw
// must become the error. In a child that ends with _exit, so neither an
// uncaught throw nor the library's leak reaches this test program.
[[noreturn]] void create_from_corrupt_file(const std::filesystem::path& dir) {
  const auto paths = model_files::model_file_paths(dir);
  testing::write_test_file(paths.vad_model, std::string(4096, 'x'));
  auto failed = VoiceDetector::create(paths, kVadSampleRate, kSegmentationSettings);
  const bool ok = !failed && failed.error().text == "音声の区間を探すモデルを読み込めません: " + paths.vad_model.string();
  std::fflush(nullptr);
  ::_exit(ok ? 0 : 1);
}

TEST(VoiceDetectorDeathTest, CorruptModelIsALoadError) {
  testing::TempDir dir;
  EXPECT_EXIT(create_from_corrupt_file(dir.path()), ::testing::ExitedWithCode(0), "");
}

// The library ends the process for these; the refusal must come before it.
// Run in a child so that a regression fails this test, not the whole program.
TEST(VoiceDetectorDeathTest, RefusesSettingsThatWouldEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  VadSettings odd_window = kSegmentationSettings;
  odd_window.window_size = 256;
  EXPECT_EXIT(
      {
        const bool refused = !VoiceDetector::create(speech_model_paths(), 8000, kSegmentationSettings) &&
                             !VoiceDetector::create(speech_model_paths(), kVadSampleRate, odd_window);
        std::exit(refused ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(VoiceDetector, SegmentsAFiveMinuteRecording) {
  const testing::SpeechFixture recording = testing::repeated_phrases(300.0);
  VoiceDetector detector = make_detector();
  auto segments = detect_speech_segments(detector, to_float(recording.samples), kVadSampleRate);
  ASSERT_OK(segments);
  expect_phrases_found(*segments, recording.phrases);
}

TEST(SegmentDetectorSlot, LendsTheDetectorAndKeepsOneForDetections) {
  SegmentDetectorSlot slot(speech_model_paths());
  EXPECT_FALSE(slot.take().has_value()) << "nothing to lend before the first detection";

  const auto samples = to_float(phrases_fixture().samples);
  EXPECT_EQ(slot.detect_recording_segments(samples, kVadSampleRate).size(), 4u);
  std::optional<VoiceDetector> lent = slot.take();
  ASSERT_TRUE(lent.has_value());
  EXPECT_FALSE(slot.take().has_value()) << "on loan";

  // A detection during the loan creates and keeps a second detector; the
  // loaned one, coming back to a full slot, is dropped.
  EXPECT_EQ(slot.detect_recording_segments(samples, kVadSampleRate).size(), 4u);
  slot.give_back(std::move(*lent));
  ASSERT_TRUE(slot.take().has_value());
  EXPECT_FALSE(slot.take().has_value());
}

TEST(SegmentDetectorSlot, FailureGivesNoSegmentsAndIsLogged) {
  testing::TempDir empty;
  SegmentDetectorSlot slot(model_files::model_file_paths(empty.path()));
  testing::LogCapture log;
  EXPECT_TRUE(slot.detect_recording_segments(std::vector<float>(1000), kVadSampleRate).empty());
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].rfind("区間の切れ目を探せないので 30 秒ごとに強制的に分けます: 音声の区間を探すモデルを読み込めません: ", 0),
            0u);
}

}  // namespace
}  // namespace parlowen::chunking
