// The recogniser's logic (slots, pieces, the parallel supplement, the merge
// and the error policy) against a scripted engine. The segmentation detector
// is the real silero model.
#include "asr/sherpa_recognizer.h"

#include <gtest/gtest.h>

#include "asr/warmup.h"
#include "fakes/fake_offline_engine.h"
#include "fakes/fake_speech_gate.h"
#include "speech_support/speech_fixtures.h"
#include "support/expected.h"
#include "support/test_dir.h"

namespace parlowen::asr {
namespace {

using testing::FakeOfflineEngine;

// Tests script this error into the engine and also compare results against it, so a match shows
// that the error reached the caller unchanged.
const AsrError kMainFailed{AsrError::Kind::RecognizeFailed, kNoResultText};

// The engine is shared between the test and the recogniser: a test scripts replies on it first and
// reads the recorded calls and load counts afterwards. The `true` turns the supplement on; the
// term hint test passes `false` and then sees no supplement load.
struct Rig {
  std::shared_ptr<FakeOfflineEngine> engine = std::make_shared<FakeOfflineEngine>();
  std::shared_ptr<SherpaRecognizer> recognizer =
      std::make_shared<SherpaRecognizer>(testing::speech_model_paths(), engine, true);
};

// 61 s of silence: no speech segments, so three pieces (30 s, 30 s, 1 s).
const std::vector<float> kThreePieces(16000 * 61, 0.0f);

TEST(SherpaRecognizer, JoinsPieceTextsAndMergesTheSupplement) {
  Rig rig;
  // Main replies are taken in order, one per piece, and join to "ぎっとはいいです". The supplement's
  // "GitHub は" is scripted for the first piece, where it replaces "ぎっと" and loses its space before
  // "は".
  for (const char* t : {"ぎっとは", "いい", "です"}) rig.engine->main->then(std::string(t));
  rig.engine->supplement->then(std::string("GitHub は"));
  auto text = rig.recognizer->recognize_recording(kThreePieces, 16000);
  ASSERT_OK(text);
  EXPECT_EQ(*text, "GitHubはいいです");
  std::vector<std::size_t> lengths;
  for (const auto& c : rig.engine->main->calls()) lengths.push_back(c.samples);
  // 61 s at 16 kHz is 976000 samples; two pieces of 480000 leave 16000 for the last, so no sample
  // is dropped or padded.
  EXPECT_EQ(lengths, (std::vector<std::size_t>{480000, 480000, 16000}));
}

TEST(SherpaRecognizer, MainFailingOnAnyPieceFailsTheWholeRecording) {
  Rig rig;
  rig.engine->main->then(std::string("一"));
  // The text "一" from the first piece is thrown away: a recording gives either its complete text
  // or an error, never a partial text.
  rig.engine->main->then(std::unexpected(kMainFailed));
  auto text = rig.recognizer->recognize_recording(kThreePieces, 16000);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(), kMainFailed);
  EXPECT_EQ(rig.engine->main->calls().size(), 2u) << "the third piece is not recognised";
}

TEST(SherpaRecognizer, FailingSupplementLeavesTheMainTextAndIsLogged) {
  Rig rig;
  // The supplement fails in both possible ways, first by a returned error and then by an
  // exception. Neither may cost the user the main text, here the fake's unscripted reply "テスト".
  rig.engine->supplement->then(std::unexpected(kMainFailed));
  rig.engine->supplement->then_throw();
  testing::LogCapture log;
  EXPECT_EQ(rig.recognizer->recognize_piece_text(std::vector<float>(16000), 16000), "テスト");
  EXPECT_EQ(rig.recognizer->recognize_piece_text(std::vector<float>(16000), 16000), "テスト");
  // The returned error is logged with its own text, while the exception is turned into a fixed
  // message saying that the supplement ended abnormally.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "英字の補いに失敗したので、補わずに使います: 認識に失敗しました: 結果を取得できません",
                             "英字の補いに失敗したので、補わずに使います: 認識に失敗しました: 補助の認識が異常終了しました",
                         }));
}

TEST(SherpaRecognizer, LoadsOnceAndRetriesAFailedLoadAtTheNextUse) {
  Rig rig;
  rig.engine->fail_main_load = true;
  rig.engine->fail_supplement_load = true;
  // Even an empty recording goes through recognition as a piece, so this call attempts both loads.
  // Main's failure is the one returned, because only main's errors reach the caller.
  auto failed = rig.recognizer->recognize_recording({}, 16000);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(display_text(failed.error()),
            "モデルを読み込めません: " + testing::speech_model_paths().main_model.string());

  rig.engine->fail_main_load = false;
  testing::LogCapture log;
  for (int i = 0; i < 2; ++i) EXPECT_EQ(rig.recognizer->recognize_recording({}, 16000), "テスト");
  // Main loads are one failure plus one success, and the second loop pass reuses the loaded model.
  // The supplement keeps failing and so counts one attempt for each of the three calls. The log
  // holds two lines only because capturing began after the first call.
  EXPECT_EQ(rig.engine->main_loads, 2) << "the failed load is retried, then kept";
  EXPECT_EQ(rig.engine->supplement_loads, 3) << "a supplement that cannot load is tried at every piece";
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(log.lines()[0], "英字の補いに失敗したので、補わずに使います: モデルを読み込めません: " +
                                testing::speech_model_paths().supplement_encoder.string());
}

// An exception during loading differs from a returned load error: it escapes to the caller once,
// and afterwards the slot answers with a fixed LoadFailed instead of trying again.
TEST(SherpaRecognizer, AFaultWhileLoadingPoisonsTheSlotForGood) {
  Rig rig;
  rig.engine->throw_on_main_load = true;
  EXPECT_THROW((void)rig.recognizer->recognize_piece_text({}, 16000), std::runtime_error);
  // The engine would load normally from here on, so the errors below can come only from the state
  // the slot remembers.
  rig.engine->throw_on_main_load = false;
  const AsrError poisoned{AsrError::Kind::LoadFailed, "内部状態が壊れています"};
  for (int i = 0; i < 2; ++i) EXPECT_EQ(rig.recognizer->recognize_piece_text({}, 16000), std::unexpected(poisoned));
  EXPECT_EQ(display_text(poisoned), "モデルを読み込めません: 内部状態が壊れています");
}

TEST(SherpaRecognizer, TermHintsGoToTheSupplementOnly) {
  Rig rig;
  rig.recognizer->set_term_hints("G i t");
  (void)rig.recognizer->recognize_piece_text(std::vector<float>(100), 16000);
  rig.recognizer->set_term_hints("");
  (void)rig.recognizer->recognize_piece_text(std::vector<float>(100), 16000);
  ASSERT_EQ(rig.engine->supplement->calls().size(), 2u);
  EXPECT_EQ(rig.engine->supplement->calls()[0].hotwords, "G i t");
  EXPECT_EQ(rig.engine->supplement->calls()[1].hotwords, "");
  // Main must get an empty string even while hints are set, since hotwords on the real main
  // recogniser end the process.
  for (const auto& c : rig.engine->main->calls()) EXPECT_EQ(c.hotwords, "");

  auto engine = std::make_shared<FakeOfflineEngine>();
  SherpaRecognizer main_only(testing::speech_model_paths(), engine, false);
  // Setting hints is harmless without a supplement: they are not passed on, and they do not cause
  // it to be loaded.
  main_only.set_term_hints("G i t");
  EXPECT_EQ(main_only.recognize_piece_text(std::vector<float>(100), 16000), "テスト");
  EXPECT_EQ(engine->supplement_loads, 0);
}

TEST(RecognizerWarmup, SetsEngineReadyEvenWhenLoadingFailsOrFaults) {
  struct Case {
    const char* name;
    bool fail_main;
    bool gate_throws;
    std::vector<std::string> want_log;
  };
  const std::string main_path = testing::speech_model_paths().main_model.string();
  const Case cases[] = {
      {"everything loads", false, false, {}},
      {"main fails", true, false, {"認識モデルの事前読み込みに失敗しました: モデルを読み込めません: " + main_path}},
      {"the gate faults", false, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.engine->fail_main_load = c.fail_main;
    testing::FakeSpeechGate gate;
    gate.throws = c.gate_throws;
    std::atomic<bool> ready{false};
    int emitted = 0, refreshed = 0;
    testing::LogCapture log;
    recognizer_warmup_thread(*rig.recognizer, gate, ready,
                             {[&]() -> std::optional<std::string> {
                                ++emitted;
                                return std::nullopt;
                              },
                              [&] { ++refreshed; }});
    EXPECT_TRUE(ready.load());
    EXPECT_EQ(emitted, 1);
    EXPECT_EQ(refreshed, 1);
    EXPECT_EQ(log.lines(), c.want_log);
    // The warm-up stops short of the supplement when main cannot load, unlike recognition, which
    // attempts both. A faulting gate leaves the supplement load in place and adds no log line.
    EXPECT_EQ(rig.engine->supplement_loads, c.fail_main ? 0 : 1);
  }
}

}  // namespace
}  // namespace parlowen::asr
