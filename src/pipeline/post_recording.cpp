// The post-recording pipeline of one finished recording.
#include "pipeline/post_recording.h"

#include <algorithm>
#include <exception>
#include <future>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "common/log.h"
#include "common/trace.h"
#include "controller/effect_runner.h"
#include "controller/notice_reason.h"
#include "controller/pill.h"
#include "dictionary/apply.h"
#include "dictionary/unicode_text.h"
#include "pill/pill_state.h"

namespace parlowen::pipeline {
namespace {

using controller::ControllerMessage;
using controller::MessageKind;
using controller::NoticeReason;

double ms_since(const Clock& clock, SteadyTime start) {
  return std::chrono::duration<double, std::milli>(clock.now() - start).count();
}

std::vector<float> to_floats(std::span<const std::int16_t> samples) {
  std::vector<float> out;
  out.reserve(samples.size());
  for (const std::int16_t s : samples) out.push_back(static_cast<float>(s) * (1.0F / 32768.0F));
  return out;
}

void show_notice_locked_dispatch(Controller& c, NoticeReason reason) {
  const auto dispatch = c.lock_dispatch();
  (void)controller::show_notice(c, pill::PillState::notice(controller::notice_reason_text(reason)));
}

std::vector<dictionary::CodePointRange> to_code_point_ranges(const std::vector<formatting::CharRange>& ranges) {
  std::vector<dictionary::CodePointRange> out;
  out.reserve(ranges.size());
  for (const formatting::CharRange& r : ranges) out.push_back({r.start, r.end});
  return out;
}

}  // namespace

DictationPipeline::DictationPipeline(PipelineContext context) : context_(std::move(context)) {
  if (!context_.recognizer || !context_.speech_gate || !context_.stores || !context_.rule_formatter)
    throw std::invalid_argument("the post-recording pipeline needs its recogniser, gate, stores and formatter");
  if (context_.llm && !context_.llm->provider)
    throw std::invalid_argument("the language-model part needs a provider");
}

void DictationPipeline::post_recording_thread(std::shared_ptr<Controller> controller,
                                              controller::PostRecordingInput input) {
  run_post_recording(*controller, input.id, input.samples, input.early.get(), input.target, input.finished_at);
}

std::expected<RecognizedText, asr::AsrError> recognize_for_paste(const PipelineContext& context, const Clock& clock,
                                                                 controller::EarlyRecognitionHandle& early,
                                                                 std::span<const float> samples) {
  const SteadyTime t0 = clock.now();
  if (std::optional<controller::EarlyText> finished = early.finish(samples)) {
    if (finished->early_pieces > 0) log_fmt("録音中に {} 区間を先に認識しました", finished->early_pieces);
    return RecognizedText{std::move(finished->text), ms_since(clock, t0)};
  }
  auto text = context.recognizer->recognize_recording(samples, kSampleRate);
  if (!text) return std::unexpected(std::move(text.error()));
  return RecognizedText{std::move(*text), ms_since(clock, t0)};
}

SpeechRecord record_and_gate_speech(controller::DictationStores& stores, speech_gate::SpeechGate& gate,
                                    std::span<const float> samples, std::string_view raw_text,
                                    std::int64_t created_at_ms) {
  return record_and_gate_speech(
      stores, [&] { return gate.speech_gate_has_speech(samples, kSampleRate); }, raw_text, created_at_ms);
}

std::future<GateAnswer> ask_speech_gate_beside(speech_gate::SpeechGate& gate, std::span<const float> samples) {
  const auto ask = [&gate, samples] {
    trace_step("gate-start");
    GateAnswer answer = gate.speech_gate_has_speech(samples, kSampleRate);
    trace_step("gate-end");
    return answer;
  };
  try {
    return std::async(std::launch::async, ask);
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, ask);
  }
}

SpeechRecord record_and_gate_speech(controller::DictationStores& stores,
                                    const std::function<GateAnswer()>& gate_answer, std::string_view raw_text,
                                    std::int64_t created_at_ms) {
  SpeechRecord record;
  if (auto row = stores.insert_history(raw_text, created_at_ms))
    record.history_row = *row;
  else
    log_fmt("{}。認識原文: {}", row.error(), raw_text);
  trace_step("history-inserted");

  bool speech = true;
  const GateAnswer found = gate_answer();
  trace_step("gate-answer");
  if (found)
    speech = *found;
  else
    log_fmt("音声判定を行えなかったので、発話ありとして扱います: {}", chunking::display_text(found.error()));

  record.speech = speech && !dictionary::trim_white_space(raw_text).empty();
  if (!record.speech && record.history_row) {
    if (auto written = stores.set_history_outcome(*record.history_row, history::Outcome::NoSpeech); !written)
      log_line(written.error());
  }
  return record;
}

formatting::FormatResult format_for_paste(const PipelineContext& context, std::string_view text,
                                          bool formatting_enabled, bool llm_wanted) {
  if (formatting_enabled && llm_wanted && context.llm) {
    if (std::shared_ptr<llm_server::ChatClient> client = context.llm->provider->llm_client_if_running()) {
      const llm_formatting::LlmFormatter formatter(std::move(client), context.failure_counter,
                                                   context.llm->time_limit);
      return formatting::format_transcript_guarded(formatter, text, true);
    }
  }
  return formatting::format_transcript_guarded(*context.rule_formatter, text, formatting_enabled);
}

std::string process_transcript(const PipelineContext& context, const settings::Settings& settings,
                               std::optional<std::int64_t> history_row, const std::string& raw_text) {
  const bool llm_wanted = settings.llm_formatting_enabled && settings.llm_model_downloaded;

  dictionary::DictionaryResult corrected{raw_text, {}};
  if (settings.dictionary_enabled) {
    if (auto patterns = context.stores->dictionary_patterns(); !patterns) {
      log_fmt("{}。辞書を適用せずに続けます", patterns.error());
    } else {
      try {
        corrected = dictionary::apply_dictionary(raw_text, **patterns);
      } catch (const std::exception&) {
        log_line("辞書の適用が例外で止まりました。辞書を適用せずに続けます");
        corrected = dictionary::DictionaryResult{raw_text, {}};
      }
    }
  }

  trace_step("dictionary-end");
  formatting::FormatResult formatted =
      format_for_paste(context, corrected.text, settings.formatting_enabled, llm_wanted);
  trace_step("formatting-end");
  const std::vector<dictionary::CodePointRange> removed =
      dictionary::map_ranges_to_original(to_code_point_ranges(formatted.removed_ranges), corrected.replacements);

  if (history_row) {
    if (auto updated = context.stores->update_history_transcripts(*history_row, corrected.text, formatted.text,
                                                                  removed);
        !updated)
      log_line(updated.error());
  }
  trace_step("history-updated");
  return std::move(formatted.text);
}

void DictationPipeline::run_post_recording(Controller& c, RecordingId id, std::span<const std::int16_t> samples,
                                           controller::EarlyRecognitionHandle* early,
                                           std::optional<WindowHandle> target, SteadyTime finished_at) {
  const Clock& clock = *c.services.clock;
  const std::vector<float> floats = to_floats(samples);
  // The gate's answer does not depend on the text: it is worked out while the
  // speech is recognised, and taken where the pipeline asks for it.
  std::future<GateAnswer> gate = ask_speech_gate_beside(*context_.speech_gate, floats);

  RecognizedText recognized;
  trace_step("recognition-start", id);
  try {
    std::expected<RecognizedText, asr::AsrError> result;
    if (early) {
      result = recognize_for_paste(context_, clock, *early, floats);
    } else {
      const SteadyTime t0 = clock.now();
      auto text = context_.recognizer->recognize_recording(floats, kSampleRate);
      if (text)
        result = RecognizedText{std::move(*text), ms_since(clock, t0)};
      else
        result = std::unexpected(std::move(text.error()));
    }
    if (!result) {
      log_fmt("認識に失敗しました: {}", asr::display_text(result.error()));
      controller::report_recognition_failed(c, id);
      return;
    }
    recognized = std::move(*result);
    trace_step("recognition-end", id);
  } catch (...) {
    log_line("認識が異常終了しました");
    controller::report_recognition_failed(c, id);
    return;
  }

  bool reported = false;  // a later fault must not report the job a second time
  try {
    if (!c.job_exists(id)) {
      log_line("破棄済みの録音の認識結果を捨てました");
      (void)c.take_lost_microphone(id);
      return;
    }

    const std::int64_t created_at_ms = std::max<std::int64_t>(clock.unix_ms(), 0);
    const SpeechRecord record = record_and_gate_speech(
        *context_.stores, [&gate] { return gate.get(); }, recognized.text, created_at_ms);
    if (record.speech) {
      const settings::Settings settings = c.home->settings().settings_snapshot();
      std::string text = process_transcript(context_, settings, record.history_row, recognized.text);
      c.keep_prepared(id, controller::PreparedText{target, record.history_row, std::move(text), finished_at,
                                                   recognized.recognition_ms});
      reported = true;
      trace_step("ready", id);
      // The new history row reaches the home screen with the report.
      controller::handle_controller_message(c, ControllerMessage::with_id(MessageKind::ReadyToPaste, id), true);
      return;
    }

    log_fmt("貼りませんでした（非音声か、認識原文が空）。認識 {:.0f} ms", recognized.recognition_ms);
    const bool lost = c.take_lost_microphone(id);
    show_notice_locked_dispatch(c, lost ? NoticeReason::MicrophoneLostNoText : NoticeReason::NoSpeech);
    reported = true;
    controller::handle_controller_message(c, ControllerMessage::with_id(MessageKind::NoSpeechDetected, id), true);
  } catch (...) {
    log_line("認識のあとの処理が異常終了しました");
    if (!reported) controller::report_recognition_failed(c, id);
  }
}

}  // namespace parlowen::pipeline
