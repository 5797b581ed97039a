// Dictionary hot paths: applying 1,000 entries to a 2,000-character
// transcript (every dictation does this), the same with the entries' read as
// a dictation does it (a read from the file, the store's kept entries, and
// the store's kept patterns, side by side),
// and listing and searching 10,000 entries on a database file (the page's
// dictionary view).
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "common/utf8.h"
#include "dictionary/apply.h"
#include "dictionary/store.h"

namespace parlowen::dictionary {
namespace {

// Deterministic synthetic words: hiragana readings, kanji canonical forms,
// katakana and Latin variants.
class Words {
 public:
  std::string hiragana(std::size_t len) { return pick(U'ぁ', U'ゖ', len); }
  std::string kanji(std::size_t len) { return pick(U'一', U'龥', len); }
  std::string latin(std::size_t len) { return pick(U'a', U'z', len); }
  std::string katakana_of(const std::string& hira) {
    std::u32string cps = utf8::decode_lossy(hira);
    for (char32_t& c : cps) c += 0x60;
    return utf8::encode(cps);
  }
  std::size_t below(std::size_t n) { return rng_() % n; }

 private:
  std::string pick(char32_t lo, char32_t hi, std::size_t len) {
    std::u32string out;
    for (std::size_t i = 0; i < len; ++i) out.push_back(lo + static_cast<char32_t>(rng_() % (hi - lo + 1)));
    return utf8::encode(out);
  }
  std::mt19937 rng_{20240601};
};

std::vector<DictionaryEntry> make_entries(Words& w, std::size_t n) {
  std::vector<DictionaryEntry> entries;
  entries.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    DictionaryEntry e;
    e.id = static_cast<std::int64_t>(i + 1);
    e.reading = w.hiragana(3 + w.below(4));
    e.canonical_form = w.kanji(2 + w.below(2));
    e.variants = {w.katakana_of(e.reading), w.latin(3 + w.below(5))};
    e.enabled = w.below(10) != 0;
    entries.push_back(std::move(e));
  }
  return entries;
}

// About 2,000 characters of hiragana with a known spelling of some entry
// every 20 characters or so.
std::string make_transcript(Words& w, const std::vector<DictionaryEntry>& entries, std::size_t chars) {
  std::string text;
  while (utf8::count(text) < chars) {
    text += w.hiragana(10 + w.below(10));
    const DictionaryEntry& e = entries[w.below(entries.size())];
    text += w.below(2) ? e.reading : e.variants[0];
    text += "、";
  }
  return std::string(utf8::slice(text, 0, chars));
}

void BM_ApplyDictionary(benchmark::State& state) {
  Words w;
  const auto entries = make_entries(w, static_cast<std::size_t>(state.range(0)));
  const std::string text = make_transcript(w, entries, static_cast<std::size_t>(state.range(1)));
  std::size_t replaced = 0;
  for (auto _ : state) {
    DictionaryResult r = apply_dictionary(text, entries);
    replaced = r.replacements.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["replacements"] = static_cast<double>(replaced);
}
BENCHMARK(BM_ApplyDictionary)->Args({1000, 2000})->Args({100, 2000})->Unit(benchmark::kMillisecond);

// A store on a file with `n` entries, removed with the fixture. The rows go
// in inside one transaction so that filling does not sync once per row.
class FilledStore {
 public:
  explicit FilledStore(std::size_t n) {
    dir_ = std::filesystem::temp_directory_path() / ("parlowen-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    store_ = open_dictionary(dir_ / "history.sqlite3").value();
    Words w;
    (void)store_->lock_connection().connection().exec("DELETE FROM dictionary; BEGIN");
    for (const DictionaryEntry& e : make_entries(w, n))
      (void)store_->insert_dictionary_row(EntryInput{e.canonical_form, e.reading, e.variants, "", e.enabled}, 1);
    (void)store_->lock_connection().connection().exec("COMMIT");
  }
  ~FilledStore() {
    store_.reset();
    std::filesystem::remove_all(dir_);
  }
  DictionaryStore& store() { return *store_; }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<DictionaryStore> store_;
};

void BM_ListDictionary(benchmark::State& state) {
  FilledStore fixture(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto all = fixture.store().list_dictionary_entries();
    benchmark::DoNotOptimize(all);
  }
}
BENCHMARK(BM_ListDictionary)->Arg(10000)->Unit(benchmark::kMillisecond);

// A dictation's dictionary step on a 200-character transcript: the read of
// 1,000 entries, then their application. Arg 0 reads the table from the file
// and builds the patterns every time; arg 1 lists through the store, which
// keeps its last read, and builds the patterns; arg 2 takes the patterns the
// store keeps with its last read.
void BM_ReadAndApplyDictionary(benchmark::State& state) {
  FilledStore fixture(1000);
  Words w;
  const std::string text = make_transcript(w, make_entries(w, 1000), 200);
  const auto kept = state.range(0);
  for (auto _ : state) {
    if (kept == 2) {
      benchmark::DoNotOptimize(apply_dictionary(text, *fixture.store().dictionary_patterns().value()));
      continue;
    }
    auto entries = kept == 1 ? fixture.store().list_dictionary_entries()
                             : select_dictionary_entries(fixture.store().lock_connection().connection());
    benchmark::DoNotOptimize(apply_dictionary(text, entries.value()));
  }
}
BENCHMARK(BM_ReadAndApplyDictionary)->ArgName("kept")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_SearchDictionary(benchmark::State& state) {
  FilledStore fixture(static_cast<std::size_t>(state.range(0)));
  std::size_t found = 0;
  for (auto _ : state) {
    auto list = fixture.store().search_dictionary("ア");  // a katakana query over hiragana readings
    found = list->entries.size();
    benchmark::DoNotOptimize(list);
  }
  state.counters["found"] = static_cast<double>(found);
}
BENCHMARK(BM_SearchDictionary)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace parlowen::dictionary
