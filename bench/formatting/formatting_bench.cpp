// Rule formatting and clean-up candidate finding on a 2,000-character
// transcript of ordinary dictation: fillers, blank runs, split set phrases,
// restatements, numbers and a quotation.
#include <string>

#include <benchmark/benchmark.h>

#include "common/utf8.h"
#include "formatting/rules.h"
#include "llm_formatting/candidates.h"
#include "llm_formatting/cleanup.h"

namespace {

std::string transcript(std::size_t chars) {
  constexpr std::string_view kParagraph =
      "えーと、明日の会議は3時、いや4時に始まります 資料は書類を、いや契約書を確認してください 。"
      "あの、駅に着いて 電話します 車で、違う、駅で待つので よろしく お願い します。"
      "彼は「今日は 晴れ」と言ったけど えー、天気予報では雨です 予算は1,000円 ありがとう、ございます。"
      "ペンで書かないで、いや鉛筆で書いて v1.2 の設定を C:\\Users\\a-b に保存しました 。";
  std::string text;
  while (parlowen::utf8::count(text) < chars) text += kParagraph;
  return std::string(parlowen::utf8::slice(text, 0, chars));
}

void BM_FormatByRules(benchmark::State& state) {
  const std::string text = transcript(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(parlowen::formatting::format_by_rules(text));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FormatByRules)->Arg(2000)->Unit(benchmark::kMicrosecond);

void BM_FindLlmCandidates(benchmark::State& state) {
  const std::string text = transcript(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(parlowen::llm_formatting::find_llm_candidates(text, 0, parlowen::llm_formatting::kEnabledKinds));
  state.counters["candidates"] = static_cast<double>(
      parlowen::llm_formatting::find_llm_candidates(text, 0, parlowen::llm_formatting::kEnabledKinds).size());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FindLlmCandidates)->Arg(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
