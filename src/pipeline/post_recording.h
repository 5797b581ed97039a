#pragma once
// The post-recording pipeline: turns one finished recording, whose capture
// the effect runner has stopped, into a text ready to paste. It recognises the speech, stores the raw text in
// the history, checks that the recording holds speech, applies the user's
// dictionary, formats the text (by rules, or with the local language model
// when wanted and running), updates the history row, keeps the prepared text
// under the recording id and reports ReadyToPaste, NoSpeechDetected or
// RecognitionFailed to the controller.
//
// Threads: one post-recording thread per finished recording, several at once;
// they share the recogniser, the speech gate and the formatters. Each reaches
// the controller through its named operations and takes the dispatch lock
// only for a notice and inside handle_controller_message.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "asr/speech_recognizer.h"
#include "controller/controller.h"
#include "controller/dictation_stores.h"
#include "controller/effect_seams.h"
#include "formatting/formatter.h"
#include "llm_formatting/cleanup.h"
#include "llm_server/chat_client.h"
#include "speech_gate/speech_gate.h"

namespace parlowen::pipeline {

using controller::Controller;
using controller::RecordingId;
using controller::WindowHandle;

inline constexpr std::uint32_t kSampleRate = 16000;

// The language-model part, present when the program has a language-model runtime.
struct LlmPart {
  std::shared_ptr<llm_server::LlmProvider> provider;  // never null
  std::chrono::milliseconds time_limit{0};            // of one clean-up request
};

// What every recording's pipeline shares; fixed at start.
struct PipelineContext {
  std::shared_ptr<asr::SpeechRecognizer> recognizer;
  std::shared_ptr<speech_gate::SpeechGate> speech_gate;
  std::shared_ptr<controller::DictationStores> stores;
  std::shared_ptr<const formatting::Formatter> rule_formatter;
  std::shared_ptr<llm_formatting::FailureCounter> failure_counter;  // may be null
  std::optional<LlmPart> llm;
};

struct RecognizedText {
  std::string text;
  double recognition_ms = 0;
};

class DictationPipeline final : public controller::PostRecordingPipeline {
 public:
  // Throws std::invalid_argument when the recogniser, the speech gate, the
  // stores or the rule formatter is missing.
  explicit DictationPipeline(PipelineContext context);

  void post_recording_thread(std::shared_ptr<Controller> controller, controller::PostRecordingInput input) override;

  // The pipeline after the capture has stopped: `samples` are the recording's
  // 16-bit samples at 16 kHz, `early` its recognition while speaking (may be null).
  void run_post_recording(Controller& c, RecordingId id, std::span<const std::int16_t> samples,
                          controller::EarlyRecognitionHandle* early, std::optional<WindowHandle> target,
                          SteadyTime finished_at);

  [[nodiscard]] const PipelineContext& context() const { return context_; }

 private:
  const PipelineContext context_;
};

// Finishes recognition while speaking, or recognises the whole recording when
// its result cannot be used; the time counts from before the attempt.
[[nodiscard]] std::expected<RecognizedText, asr::AsrError> recognize_for_paste(const PipelineContext& context,
                                                                               const Clock& clock,
                                                                               controller::EarlyRecognitionHandle& early,
                                                                               std::span<const float> samples);

struct SpeechRecord {
  std::optional<std::int64_t> history_row;
  bool speech = false;
};

using GateAnswer = std::expected<bool, speech_gate::VadError>;

// Stores the raw text as a new history row and asks the speech gate whether
// the recording holds speech (a failing gate counts as speech). A blank text
// is no speech; a row then gets the outcome "no-speech".
[[nodiscard]] SpeechRecord record_and_gate_speech(controller::DictationStores& stores, speech_gate::SpeechGate& gate,
                                                  std::span<const float> samples, std::string_view raw_text,
                                                  std::int64_t created_at_ms);

// The same with the gate's answer taken from `gate_answer`, called once where
// the gate would be asked.
[[nodiscard]] SpeechRecord record_and_gate_speech(controller::DictationStores& stores,
                                                  const std::function<GateAnswer()>& gate_answer,
                                                  std::string_view raw_text, std::int64_t created_at_ms);

// Starts the gate on `samples` on a thread of its own, so that its answer is
// worked out while the speech is recognised; without a thread the gate runs
// when the answer is taken. `gate` and `samples` must outlive the future.
[[nodiscard]] std::future<GateAnswer> ask_speech_gate_beside(speech_gate::SpeechGate& gate,
                                                             std::span<const float> samples);

// Dictionary, formatting and the history row's texts; answers the text to paste.
[[nodiscard]] std::string process_transcript(const PipelineContext& context, const settings::Settings& settings,
                                             std::optional<std::int64_t> history_row, const std::string& raw_text);

// Formats with the language-model clean-up when formatting is on, the model
// is wanted and its server runs; otherwise with the rule formatter.
[[nodiscard]] formatting::FormatResult format_for_paste(const PipelineContext& context, std::string_view text,
                                                        bool formatting_enabled, bool llm_wanted);

}  // namespace parlowen::pipeline
