// The post-recording pipeline against a controller with faked seams.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "fakes/fake_chat_client.h"
#include "pipeline/dictation_world.h"
#include "support/controller_access.h"
#include "support/test_dir.h"

namespace parlowen::pipeline {
namespace {

using formatting::FormatStatus;

class PostRecordingTest : public ::testing::Test, protected DictationWorld {
 protected:
  // Runs the pipeline for `id` with a job already queued, as FinishRecording leaves it.
  void run(RecordingId id, std::vector<std::int16_t> samples = {1000, -1000},
           EarlyRecognitionHandle* early = nullptr) {
    pipeline_->run_post_recording(c(), id, samples, early, WindowHandle{42}, clock_->now());
  }
  bool has_job(RecordingId id) {
    return locked([&] { return std::ranges::any_of(controller::ControllerTestAccess::state(c()).jobs, [id](const DictationJob& j) { return j.id == id; }); });
  }
};

TEST_F(PostRecordingTest, SpeechBecomesAPreparedTextInTheHistoryAndStartsItsPaste) {
  LogCapture log;
  recognizer_->result = std::string("こんにちは");
  add_job(3, JobStage::Recognizing);
  clock_->set_unix_ms(1'700'000'123'456);

  run(3, {16384, -32768});

  EXPECT_EQ(recognizer_->recognized_lengths, std::vector<std::size_t>{2});
  ASSERT_EQ(gate_->calls.size(), 1u);
  EXPECT_EQ(gate_->calls[0].sample_rate, 16000u);
  const auto rows = stores_->rows();
  ASSERT_EQ(rows.size(), 1u);
  const auto& row = rows.begin()->second;
  EXPECT_EQ(row.raw, "こんにちは");
  EXPECT_EQ(row.created_at_ms, 1'700'000'123'456);
  EXPECT_EQ(row.dictionary_applied, "こんにちは");
  EXPECT_EQ(row.formatted, "こんにちは。");

  const auto prepared = locked([&] { return controller::ControllerTestAccess::prepared(c()).at(3); });
  EXPECT_EQ(prepared.text, "こんにちは。");
  EXPECT_EQ(prepared.target, WindowHandle{42});
  EXPECT_EQ(prepared.history_row, rows.begin()->first);
  // ReadyToPaste went straight to the entry: the job is pasting and its paste job was started.
  EXPECT_EQ(locked([&] { return controller::ControllerTestAccess::state(c()).jobs.at(0).stage; }), JobStage::Pasting);
  EXPECT_EQ(spawned().size(), 1u);
  EXPECT_GE(home_updates(), 1u);
  EXPECT_TRUE(stores_->outcomes().empty());
}

// The gate's pass is not added to the recognition's: the recogniser answers
// only once the gate has been asked, and the gate answers only once the
// recognition has begun (each waits 5 s at most, whichever thread comes
// first), so a gate run before or after the recognition would not meet it;
// the text and its history row are the same as ever.
TEST_F(PostRecordingTest, TheSpeechGateRunsWhileTheSpeechIsRecognised) {
  struct Meeting {
    std::mutex mutex;
    std::condition_variable changed;
    bool recognising = false;
    bool gate_asked = false;
    bool gate_met_the_recognition = false;
  };
  auto meeting = std::make_shared<Meeting>();
  struct Gate final : speech_gate::SpeechGate {
    explicit Gate(std::shared_ptr<Meeting> m) : meeting(std::move(m)) {}
    std::expected<bool, speech_gate::VadError> speech_gate_has_speech(std::span<const float>, std::uint32_t) override {
      std::unique_lock lock(meeting->mutex);
      meeting->changed.wait_for(lock, std::chrono::seconds(5), [&] { return meeting->recognising; });
      meeting->gate_met_the_recognition = meeting->recognising;
      meeting->gate_asked = true;
      meeting->changed.notify_all();
      return true;
    }
    std::shared_ptr<Meeting> meeting;
  };
  struct Recognizer final : asr::SpeechRecognizer {
    explicit Recognizer(std::shared_ptr<Meeting> m) : meeting(std::move(m)) {}
    std::expected<std::string, asr::AsrError> recognize_recording(std::span<const float>, std::uint32_t) override {
      std::unique_lock lock(meeting->mutex);
      meeting->recognising = true;
      meeting->changed.notify_all();
      meeting->changed.wait_for(lock, std::chrono::seconds(5), [&] { return meeting->gate_asked; });
      meeting->recognising = false;
      return "こんにちは";
    }
    std::unique_ptr<early_recognition::EarlyRecognition> start_early_recognition(
        std::shared_ptr<audio::RecordingStore>) override {
      return nullptr;
    }
    void set_term_hints(std::string) override {}
    std::shared_ptr<Meeting> meeting;
  };
  PipelineContext context = pipeline_->context();
  context.speech_gate = std::make_shared<Gate>(meeting);
  context.recognizer = std::make_shared<Recognizer>(meeting);
  DictationPipeline pipeline(context);
  add_job(3, JobStage::Recognizing);

  pipeline.run_post_recording(c(), 3, std::vector<std::int16_t>{1000, -1000}, nullptr, WindowHandle{42}, clock_->now());

  EXPECT_TRUE(meeting->gate_met_the_recognition);
  ASSERT_EQ(stores_->rows().size(), 1u);
  EXPECT_EQ(stores_->rows().begin()->second.formatted, "こんにちは。");
  EXPECT_EQ(locked([&] { return controller::ControllerTestAccess::prepared(c()).at(3).text; }), "こんにちは。");
  EXPECT_TRUE(stores_->outcomes().empty());
}

TEST_F(PostRecordingTest, NoSpeechEndsWithTheOutcomeAndTheRightNotice) {
  struct Case {
    const char* name;
    std::expected<bool, speech_gate::VadError> gate;
    std::string text;
    bool lost_microphone;
    bool pasted;
    const char* notice;
  };
  const Case cases[] = {
      {"silence", false, "テスト", false, false, "no-speech"},
      {"blank text with speech", true, " \u3000\t", false, false, "no-speech"},
      {"failing gate counts as speech", std::unexpected(speech_gate::VadError{"壊れた"}), "テスト", false, true, ""},
      {"lost microphone", false, "テスト", true, false, "microphone-lost-no-text"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    DictationWorld w;
    LogCapture log;
    w.gate_->answer = k.gate;
    w.recognizer_->result = k.text;
    w.add_job(5, JobStage::Recognizing);
    if (k.lost_microphone) w.locked([&] { controller::ControllerTestAccess::lost_microphone(w.c()).insert(5); });

    w.pipeline_->run_post_recording(w.c(), 5, std::vector<std::int16_t>{1}, nullptr, WindowHandle{1}, w.clock_->now());

    ASSERT_EQ(w.stores_->rows().size(), 1u);  // the raw text is kept either way
    if (k.pasted) {
      EXPECT_TRUE(log.contains("音声判定を行えなかったので、発話ありとして扱います: 壊れた"));
      EXPECT_TRUE(w.locked([&] { return controller::ControllerTestAccess::prepared(w.c()).contains(5); }));
      EXPECT_TRUE(w.notices().empty());
      continue;
    }
    EXPECT_EQ(w.stores_->outcomes(), (std::vector<std::pair<std::int64_t, std::string>>{{1, "no-speech"}}));
    EXPECT_TRUE(log.contains("貼りませんでした（非音声か、認識原文が空）。認識 0 ms"));
    EXPECT_EQ(w.notices(), std::vector<std::string>{k.notice});
    EXPECT_TRUE(w.locked([&] { return controller::ControllerTestAccess::state(w.c()).jobs.empty() && controller::ControllerTestAccess::lost_microphone(w.c()).empty(); }));
    EXPECT_FALSE(w.locked([&] { return controller::ControllerTestAccess::prepared(w.c()).contains(5); }));
  }
}

TEST_F(PostRecordingTest, AFailedRecognitionWritesNoHistoryAndFailsTheJob) {
  struct Case {
    const char* name;
    bool throws;
    bool lost_microphone;
    const char* log_line;
    const char* notice;
  };
  const Case cases[] = {
      {"error", false, false, "認識に失敗しました: 認識に失敗しました: 壊れた", "recognition-failed"},
      {"fault", true, false, "認識が異常終了しました", "recognition-failed"},
      {"error after a lost microphone", false, true, "認識に失敗しました: ", "microphone-lost-no-text"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    DictationWorld w;
    LogCapture log;
    w.recognizer_->result = std::unexpected(asr::AsrError{asr::AsrError::Kind::RecognizeFailed, "壊れた"});
    struct Throwing final : asr::SpeechRecognizer {
      std::expected<std::string, asr::AsrError> recognize_recording(std::span<const float>, std::uint32_t) override {
        throw std::runtime_error("fault");
      }
      std::unique_ptr<early_recognition::EarlyRecognition> start_early_recognition(
          std::shared_ptr<audio::RecordingStore>) override {
        return nullptr;
      }
      void set_term_hints(std::string) override {}
    };
    PipelineContext context = w.pipeline_->context();
    if (k.throws) context.recognizer = std::make_shared<Throwing>();
    DictationPipeline pipeline(context);
    w.add_job(2, JobStage::Recognizing);
    if (k.lost_microphone) w.locked([&] { controller::ControllerTestAccess::lost_microphone(w.c()).insert(2); });

    pipeline.run_post_recording(w.c(), 2, std::vector<std::int16_t>{1}, nullptr, std::nullopt, w.clock_->now());

    EXPECT_TRUE(log.contains(k.log_line));
    EXPECT_TRUE(w.stores_->rows().empty());
    EXPECT_EQ(w.notices(), std::vector<std::string>{k.notice});
    EXPECT_TRUE(w.locked([&] { return controller::ControllerTestAccess::state(w.c()).jobs.empty() && controller::ControllerTestAccess::lost_microphone(w.c()).empty(); }));
    EXPECT_GE(w.home_updates(), 1u);
  }
}

TEST_F(PostRecordingTest, TheResultOfADiscardedRecordingIsDroppedSilently) {
  LogCapture log;
  locked([&] { controller::ControllerTestAccess::lost_microphone(c()).insert(9); });
  run(9);
  EXPECT_TRUE(log.contains("破棄済みの録音の認識結果を捨てました"));
  EXPECT_TRUE(stores_->rows().empty());
  EXPECT_TRUE(notices().empty());
  EXPECT_TRUE(locked([&] { return controller::ControllerTestAccess::lost_microphone(c()).empty() && controller::ControllerTestAccess::prepared(c()).empty(); }));
}

TEST_F(PostRecordingTest, ALostMicrophoneThatStillYieldsTextStaysMarkedForThePasteJob) {
  add_job(4, JobStage::Recognizing);
  locked([&] { controller::ControllerTestAccess::lost_microphone(c()).insert(4); });
  run(4);
  EXPECT_TRUE(locked([&] { return controller::ControllerTestAccess::lost_microphone(c()).contains(4) && controller::ControllerTestAccess::prepared(c()).contains(4); }));
}

TEST_F(PostRecordingTest, TheDictionaryStepFollowsTheSettingAndSurvivesAFailingList) {
  dictionary::DictionaryEntry curry;
  curry.id = 1;
  curry.canonical_form = "カレーライス";
  curry.variants = {"かれー"};
  stores_->entries = {curry};
  recognizer_->result = std::string("xかれーy");

  add_job(1, JobStage::Recognizing);
  run(1);
  EXPECT_EQ(stores_->rows().at(1).dictionary_applied, "xカレーライスy");
  EXPECT_EQ(locked([&] { return controller::ControllerTestAccess::prepared(c()).at(1).text; }), "xカレーライスy。");

  settings_->edit([](settings::Settings& s) { s.dictionary_enabled = false; });
  add_job(2, JobStage::Recognizing);
  run(2);
  EXPECT_EQ(stores_->dictionary_lists(), 1);
  EXPECT_EQ(stores_->rows().at(2).dictionary_applied, "xかれーy");

  settings_->edit([](settings::Settings& s) { s.dictionary_enabled = true; });
  stores_->list_failure = "辞書を操作できません: 壊れた";
  LogCapture log;
  add_job(3, JobStage::Recognizing);
  run(3);
  EXPECT_TRUE(log.contains("辞書を操作できません: 壊れた。辞書を適用せずに続けます"));
  EXPECT_EQ(stores_->rows().at(3).formatted, "xかれーy。");
}

TEST_F(PostRecordingTest, RemovedRangesAreStoredInCharactersOfTheRawText) {
  dictionary::DictionaryEntry curry;
  curry.id = 1;
  curry.canonical_form = "カレーライス";
  curry.variants = {"かれー"};
  stores_->entries = {curry};
  recognizer_->result = std::string("xかれーyえーと");
  PipelineContext context = pipeline_->context();
  // Removes "えーと" (characters 8..11 of the corrected text).
  context.rule_formatter = std::make_shared<fk::FakeFormatter>(
      [](std::string_view) -> std::expected<formatting::FormatResult, formatting::FormatError> {
        return formatting::FormatResult{"xカレーライスy", {{8, 11}}, FormatStatus::Formatted};
      });
  DictationPipeline pipeline(context);
  add_job(1, JobStage::Recognizing);
  pipeline.run_post_recording(c(), 1, std::vector<std::int16_t>{1}, nullptr, std::nullopt, clock_->now());
  EXPECT_EQ(stores_->rows().at(1).removed, (std::vector<dictionary::CodePointRange>{{5, 8}}));
}

TEST_F(PostRecordingTest, FormattingChoosesTheLanguageModelOnlyWhenItIsWantedAndRunning) {
  const PipelineContext& context = pipeline_->context();

  // Wanted, but the server does not run: the rules.
  formatting::FormatResult by_rules = format_for_paste(context, "テスト", true, true);
  EXPECT_EQ(by_rules.text, "テスト。");
  EXPECT_EQ(rules_->calls(), 1);

  // Formatting off: the rule formatter's disabled result, without calling it.
  formatting::FormatResult off = format_for_paste(context, "テスト", false, true);
  EXPECT_EQ(off.text, "テスト");
  EXPECT_EQ(off.status, FormatStatus::Disabled);
  EXPECT_EQ(rules_->calls(), 1);

  // Running and wanted: the clean-up pass (which never calls the injected rules).
  llm_->set_client(std::make_shared<fk::FakeChatClient>());
  (void)format_for_paste(context, "テスト", true, true);
  EXPECT_EQ(rules_->calls(), 1);
  // Running but not wanted: the rules again.
  (void)format_for_paste(context, "テスト", true, false);
  EXPECT_EQ(rules_->calls(), 2);
}

TEST_F(PostRecordingTest, EarlyRecognitionIsUsedWhenItsResultHolds) {
  LogCapture log;
  auto released = std::make_shared<std::atomic<bool>>(false);
  fk::FakeEarlyRecognition early(released);
  early.result = controller::EarlyText{"先に", 2};
  auto text = recognize_for_paste(pipeline_->context(), *clock_, early, std::vector<float>{0.5F});
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text, "先に");
  EXPECT_TRUE(recognizer_->recognized_lengths.empty());
  EXPECT_TRUE(log.contains("録音中に 2 区間を先に認識しました"));

  early.result.reset();
  recognizer_->result = std::string("全体");
  text = recognize_for_paste(pipeline_->context(), *clock_, early, std::vector<float>{0.5F});
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text, "全体");
  EXPECT_EQ(recognizer_->recognized_lengths.size(), 1u);
}

TEST_F(PostRecordingTest, TheThreadWaitsForTheTailThenStopsTheCaptureWithTheStopCue) {
  handle_controller_message(c(), ControllerMessage{MessageKind::Toggle, 0, false});
  ASSERT_EQ(captures_->started().size(), 1u);
  (void)spawned();  // level meter and watchdog: not run here
  const std::int16_t chunk[] = {16384, 16384, 16384};
  (void)captures_->started()[0].buffer->append_within_limit(chunk);
  handle_controller_message(c(), ControllerMessage{MessageKind::Toggle, 0, false});
  auto bodies = spawned();
  ASSERT_EQ(bodies.size(), 1u);
  const SteadyTime before = clock_->now();
  const std::size_t cues_before = cues_->played().size();

  bodies[0]();

  EXPECT_EQ(clock_->now() - before, Millis{200});
  EXPECT_EQ(cues_->played().size(), cues_before + 1);  // the stop cue
  EXPECT_EQ(recognizer_->recognized_lengths, std::vector<std::size_t>{3});
  EXPECT_TRUE(locked([&] { return controller::ControllerTestAccess::prepared(c()).contains(1); }));
}

// One dictation against the fakes, from the first press to the paste: the
// home screen hears once per change (recording on, recording off, the new
// history row, the paste's outcome with the return to idle).
TEST_F(PostRecordingTest, OneDictationTellsTheHomeScreenOncePerChange) {
  recognizer_->result = std::string("こんにちは");
  const std::int16_t chunk[] = {16384, -16384};
  std::vector<std::size_t> updates;
  const auto step = [&] { updates.push_back(home_updates()); };

  handle_controller_message(c(), ControllerMessage{MessageKind::Toggle, 0, false});
  step();
  (void)spawned();  // level meter and watchdog: not run here
  (void)captures_->started().at(0).buffer->append_within_limit(chunk);
  handle_controller_message(c(), ControllerMessage{MessageKind::Toggle, 0, false});
  step();
  auto stop_and_recognise = spawned();
  ASSERT_EQ(stop_and_recognise.size(), 1u);
  stop_and_recognise[0]();
  step();
  auto paste = spawned();
  ASSERT_EQ(paste.size(), 1u);
  paste[0]();
  step();

  EXPECT_EQ(updates, (std::vector<std::size_t>{1, 2, 3, 4}));
  EXPECT_TRUE(c().idle());
  EXPECT_EQ(stores_->outcomes().size(), 1u);
}

TEST_F(PostRecordingTest, AFaultOfAnyKindInAStageFailsTheJobExactlyOnce) {
  struct ForeignFaultGate final : speech_gate::SpeechGate {
    std::expected<bool, speech_gate::VadError> speech_gate_has_speech(std::span<const float>, std::uint32_t) override {
      throw 42;  // not a std::exception
    }
  };
  struct Case {
    const char* name;
    bool gate_throws;
    std::optional<std::string> throwing_event;
    bool job_failed;
  };
  const Case cases[] = {
      {"a gate that throws a foreign fault", true, std::nullopt, true},
      {"a notice that throws while the failure is reported", true, "pill-state", true},
      {"a fault after the text was handed on", false, "home-updated", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    DictationWorld w;
    LogCapture log;
    w.recognizer_->result = std::string("こんにちは");
    PipelineContext context = w.pipeline_->context();
    if (k.gate_throws) context.speech_gate = std::make_shared<ForeignFaultGate>();
    DictationPipeline pipeline(context);
    w.events_->throwing_event = k.throwing_event;
    w.add_job(4, JobStage::Recognizing);

    EXPECT_NO_THROW(pipeline.post_recording_thread(w.controller_, PostRecordingInput{4, WindowHandle{42}, {}, {}, nullptr}));

    // A fault inside the controller's handling of the report stays there.
    EXPECT_TRUE(log.contains(k.job_failed ? "認識のあとの処理が異常終了しました"
                                          : "ReadyToPaste(4) の処理の終わりに異常が起きました"));
    const bool job_left = w.locked([&] { return !controller::ControllerTestAccess::state(w.c()).jobs.empty(); });
    EXPECT_EQ(job_left, !k.job_failed);
    if (k.job_failed) {
      EXPECT_EQ(w.notices(), std::vector<std::string>{"recognition-failed"});
    } else {
      EXPECT_TRUE(w.locked([&] { return controller::ControllerTestAccess::prepared(w.c()).contains(4); }));
      EXPECT_TRUE(w.notices().empty());
    }
  }
}

}  // namespace
}  // namespace parlowen::pipeline
