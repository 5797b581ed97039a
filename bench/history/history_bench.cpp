// History hot paths on a database file with the real connection settings
// (synchronous FULL, so every commit waits for the disk): the writes one
// dictation makes (insert the raw text, store the transcripts, store the
// outcome) with the 100-row limit in force, and listing the full history as
// the history page does.
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "history/history_store.h"

namespace parlowen::history {
namespace {

// About 200 characters of Japanese, as a longer dictation gives.
std::string transcript() {
  std::string text;
  while (text.size() < 600) text += "えーと、明日の会議は午後三時からに変更になりました。";
  return text;
}

// A history file holding `rows` dictations, removed with the fixture.
class FilledHistory {
 public:
  explicit FilledHistory(int rows) {
    dir_ = std::filesystem::temp_directory_path() / ("parlowen-history-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    store_ = open_history(dir_ / "history.sqlite3").value();
    const std::string text = transcript();
    const std::vector<RemovedRange> ranges{{0, 4}, {30, 33}};
    for (int i = 0; i < rows; ++i) {
      const std::int64_t id = store_->insert_history(text, i).value();
      (void)store_->update_history_transcripts(id, text, text, ranges);
      (void)store_->set_history_outcome(id, Outcome::Pasted);
    }
  }
  ~FilledHistory() {
    store_.reset();
    std::filesystem::remove_all(dir_);
  }
  HistoryStore& store() { return *store_; }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<HistoryStore> store_;
};

// One dictation's writes on a full history: the insertion also drops the oldest row.
void BM_DictationWrites(benchmark::State& state) {
  FilledHistory fixture(100);
  const std::string text = transcript();
  const std::vector<RemovedRange> ranges{{0, 4}, {30, 33}};
  std::int64_t at = 1000;
  for (auto _ : state) {
    const std::int64_t id = fixture.store().insert_history(text, ++at).value();
    benchmark::DoNotOptimize(fixture.store().update_history_transcripts(id, text, text, ranges));
    benchmark::DoNotOptimize(fixture.store().set_history_outcome(id, Outcome::Pasted));
  }
}
BENCHMARK(BM_DictationWrites)->Unit(benchmark::kMillisecond)->UseRealTime();

// Only the insertion, the step that runs before the dictation can go on.
void BM_InsertHistory(benchmark::State& state) {
  FilledHistory fixture(100);
  const std::string text = transcript();
  std::int64_t at = 1000;
  for (auto _ : state) benchmark::DoNotOptimize(fixture.store().insert_history(text, ++at));
}
BENCHMARK(BM_InsertHistory)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListHistory(benchmark::State& state) {
  FilledHistory fixture(100);
  for (auto _ : state) {
    auto all = fixture.store().list_history_entries();
    if (!all || all->size() != 100) state.SkipWithError("the history did not list 100 rows");
    benchmark::DoNotOptimize(all);
  }
}
BENCHMARK(BM_ListHistory)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace parlowen::history
