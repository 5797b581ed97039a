// The edit diff as the watch runs it at each commit: the pasted range before
// and after the user replaced one word in its middle, for ranges from a short
// sentence to a long dictation (code points).
#include <string>

#include <benchmark/benchmark.h>

#include "common/utf8.h"
#include "edit/edit_diff.h"

namespace parlowen::edit {
namespace {

// A Japanese-looking text of `n` code points: kanji words, hiragana particles
// and punctuation in a fixed rhythm.
std::u32string sample_text(std::size_t n) {
  const std::u32string pattern = U"今日は東京で会議があり、明日は大阪に行きます。";
  std::u32string out;
  while (out.size() < n) out += pattern;
  out.resize(n);
  return out;
}

void BM_DiffEditPair(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::string old_text = utf8::encode(sample_text(n));
  std::u32string changed = sample_text(n);
  const std::size_t mid = n / 2;
  changed.replace(mid, 2, U"名古屋");
  const std::string new_text = utf8::encode(changed);
  for (auto _ : state) benchmark::DoNotOptimize(diff_edit_pair(old_text, new_text));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(n));
}
BENCHMARK(BM_DiffEditPair)->Arg(30)->Arg(300)->Arg(3000)->Arg(30000);

}  // namespace
}  // namespace parlowen::edit
