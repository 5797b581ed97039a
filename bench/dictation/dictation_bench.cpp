// The stages after the second hotkey press, each on its own with the
// program's parts, called here one after another: recognition with the
// stand-in models, the speech gate (the real silero model), a 200-entry
// dictionary, rule formatting, the two history writes (SQLite file), then the
// clipboard set and Ctrl+V into a GTK entry on the desktop until the entry
// shows the text. Each stage is a counter in ms per dictation. The 200 ms
// audio tail the program waits after the press is a fixed wait and not
// counted here; how the program itself runs these stages, in its own order
// and with that wait, is timed by bench/program.
// Run inside tests/desktop/session.sh:
//   tests/desktop/session.sh build/<preset>/bench/dictation/bench_dictation
// From the first press to the first captured sample: bench/audio (capture start).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "asr/sherpa_recognizer.h"
#include "dictionary/apply.h"
#include "formatting/formatter.h"
#include "history/history_store.h"
#include "paste_desktop/paste_target_process.h"
#include "platform/linux/paste_factories.h"
#include "speech_gate/speech_gate.h"
#include "speech_support/speech_fixtures.h"
#include "support/test_dir.h"

namespace parlowen {
namespace {

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

std::vector<dictionary::DictionaryEntry> entries(std::size_t count) {
  std::vector<dictionary::DictionaryEntry> out;
  for (std::size_t i = 0; i < count; ++i) {
    dictionary::DictionaryEntry e;
    e.id = static_cast<std::int64_t>(i + 1);
    e.canonical_form = "Term" + std::to_string(i);
    e.variants = {"たーむ" + std::to_string(i)};
    out.push_back(std::move(e));
  }
  return out;
}

void BM_SecondPressToText(benchmark::State& state) {
  if (std::getenv("DISPLAY") == nullptr) {
    state.SkipWithError("no X display: run inside tests/desktop/session.sh");
    return;
  }
  const testing::TempDir dir;
  testing::PasteTargetProcess target(PASTE_TARGET_PROGRAM, "entry", dir / "out", {});
  auto windows = platform_linux::make_x11_window_system();
  if (target.window() == 0 || !windows) {
    state.SkipWithError("the paste target did not come up");
    return;
  }
  std::shared_ptr<WindowSystem> shared_windows = std::move(*windows);
  auto backend = platform_linux::make_x11_paste_backend(shared_windows, system_clock());
  auto history = history::open_history(dir / "history.sqlite3");
  if (!backend || !history) {
    state.SkipWithError("no paste backend or history");
    return;
  }
  const auto recognizer = asr::new_speech_recognizer(testing::speech_model_paths());
  speech_gate::VadSpeechGate gate(testing::speech_model_paths());
  const formatting::RuleFormatter formatter;
  const std::vector<dictionary::DictionaryEntry> dictionary = entries(200);
  // One spoken sentence (about 2.5 s) with its pauses.
  const testing::SpeechFixture& fixture = testing::phrases_fixture();
  const std::vector<std::int16_t> sentence(fixture.samples.begin(),
                                           fixture.samples.begin() + static_cast<std::ptrdiff_t>(fixture.phrases[1].start));
  const std::vector<float> samples = testing::to_float(sentence);
  (void)recognizer->recognize_recording(samples, 16000);  // the program preloads its models at start
  (void)gate.speech_gate_has_speech(samples, 16000);

  double recognition = 0, gating = 0, dictionary_ms = 0, formatting_ms = 0, history_ms = 0, clipboard = 0,
         keys = 0;
  std::string expected;
  for (auto _ : state) {
    while (shared_windows->foreground_window() != target.window()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto t1 = Clock::now();
    const auto raw = recognizer->recognize_recording(samples, 16000);
    const auto t2 = Clock::now();
    const auto row = (*history)->insert_history(raw.value_or(""), 0);
    const auto t3 = Clock::now();
    (void)gate.speech_gate_has_speech(samples, 16000);
    const auto t4 = Clock::now();
    const dictionary::DictionaryResult corrected = dictionary::apply_dictionary(raw.value_or(""), dictionary);
    const auto t5 = Clock::now();
    const formatting::FormatResult formatted = formatting::format_transcript_guarded(formatter, corrected.text, true);
    const auto t6 = Clock::now();
    (void)(*history)->update_history_transcripts(row.value_or(0), corrected.text, formatted.text, {});
    const auto t7 = Clock::now();
    (void)(*backend)->save_clipboard();
    (void)(*backend)->set_clipboard_text(formatted.text, false, false);
    const auto t8 = Clock::now();
    expected += formatted.text;
    (void)(*backend)->send_ctrl_v();
    while (target.text() != expected && ms_between(t8, Clock::now()) < 5000)
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    const auto t9 = Clock::now();
    recognition += ms_between(t1, t2);
    history_ms += ms_between(t2, t3) + ms_between(t6, t7);
    gating += ms_between(t3, t4);
    dictionary_ms += ms_between(t4, t5);
    formatting_ms += ms_between(t5, t6);
    clipboard += ms_between(t7, t8);
    keys += ms_between(t8, t9);
  }
  const auto per_run = [&](double total) { return benchmark::Counter(total, benchmark::Counter::kAvgIterations); };
  state.counters["recognition_ms"] = per_run(recognition);
  state.counters["gate_ms"] = per_run(gating);
  state.counters["dictionary_ms"] = per_run(dictionary_ms);
  state.counters["formatting_ms"] = per_run(formatting_ms);
  state.counters["history_ms"] = per_run(history_ms);
  state.counters["clipboard_ms"] = per_run(clipboard);
  state.counters["keys_to_field_ms"] = per_run(keys);
  state.counters["pasted"] = target.text() == expected ? 1 : 0;
}
BENCHMARK(BM_SecondPressToText)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace parlowen
