// The start-up model check on seven files of 300 MB together, in the
// proportions of the shipped set (one large recogniser, one mid-size
// encoder, small others): the check as it runs (all files at once) beside
// hashing them one after another. The files are read from the page cache
// after the first pass, as at a start that follows an earlier one.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <benchmark/benchmark.h>

#include "model_files/model_files.h"

namespace parlowen::model_files {
namespace {

class ModelSet {
 public:
  ModelSet() {
    dir_ = std::filesystem::temp_directory_path() / ("parlowen-bench-models-" + std::to_string(::getpid()));
    // MB per file, in table order: 300 MB in all.
    constexpr std::array<std::size_t, kModelFileCount> kMegabytes = {180, 1, 2, 110, 3, 3, 1};
    const std::string chunk(std::size_t{1} << 20, 'm');
    for (std::size_t i = 0; i < kModelFileCount; ++i) {
      const std::filesystem::path path = dir_ / std::string(kModelRelativePaths[i]);
      std::filesystem::create_directories(path.parent_path());
      std::ofstream out(path, std::ios::binary);
      for (std::size_t mb = 0; mb < kMegabytes[i]; ++mb)
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      out.close();
      table_[i] = {std::string(kModelRelativePaths[i]), file_sha256_hex(path).value()};
    }
  }
  ~ModelSet() { std::filesystem::remove_all(dir_); }
  const std::filesystem::path& dir() const { return dir_; }
  const DigestTable& table() const { return table_; }

 private:
  std::filesystem::path dir_;
  DigestTable table_{};
};

ModelSet& model_set() {
  static ModelSet set;
  return set;
}

void BM_ModelCheck300MB(benchmark::State& state) {
  ModelSet& set = model_set();
  for (auto _ : state)
    if (!check_model_files(set.dir(), set.table())) state.SkipWithError("the check failed");
}
BENCHMARK(BM_ModelCheck300MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ModelHashInTurn300MB(benchmark::State& state) {
  ModelSet& set = model_set();
  for (auto _ : state)
    for (const ExpectedDigest& row : set.table())
      if (file_sha256_hex(set.dir() / row.relative_path).value() != row.sha256)
        state.SkipWithError("a digest differs");
}
BENCHMARK(BM_ModelHashInTurn300MB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace parlowen::model_files
