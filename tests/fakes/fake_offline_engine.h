#pragma once
// A scripted speech engine: each decoder answers from a queue of results
// (then from its fallback), and records what it was asked.
//
// Locks: mutex_ guards everything; decode() may run on several threads.

#include <deque>
#include <expected>
#include <stdexcept>
#include <functional>
#include <mutex>
#include <vector>

#include "asr/offline_engine.h"

namespace parlowen::testing {

class FakeDecoder final : public asr::OfflineDecoder {
 public:
  using Result = std::expected<std::string, asr::AsrError>;
  explicit FakeDecoder(Result fallback) : fallback_(std::move(fallback)) {}

  Result decode(std::span<const float> samples, std::uint32_t, std::string_view hotwords) const override {
    std::function<Result()> action;
    {
      std::lock_guard lock(mutex_);
      calls_.push_back({samples.size(), std::string(hotwords)});
      if (!script_.empty()) {
        action = std::move(script_.front());
        script_.pop_front();
      }
    }
    if (action) return action();  // may throw, like a fault in the library
    std::lock_guard lock(mutex_);
    return fallback_;
  }

  // Queues the answer of the next decode.
  void then(Result r) {
    std::lock_guard lock(mutex_);
    script_.push_back([r] { return r; });
  }
  void then_throw() {
    std::lock_guard lock(mutex_);
    script_.push_back([]() -> Result { throw std::runtime_error("decoder fault"); });
  }

  struct Call {
    std::size_t samples;
    std::string hotwords;
  };
  [[nodiscard]] std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::deque<std::function<Result()>> script_;
  mutable std::vector<Call> calls_;
  Result fallback_;
};

class FakeOfflineEngine final : public asr::OfflineEngine {
 public:
  using Load = std::expected<std::shared_ptr<const asr::OfflineDecoder>, asr::AsrError>;
  std::shared_ptr<FakeDecoder> main = std::make_shared<FakeDecoder>("テスト");
  std::shared_ptr<FakeDecoder> supplement = std::make_shared<FakeDecoder>("テスト");
  // While set, loads fail with LoadFailed and the path the real engine names.
  bool fail_main_load = false;
  bool fail_supplement_load = false;
  // While set, loading the main recogniser throws (a fault inside the load).
  bool throw_on_main_load = false;

  Load load_main(const model_files::ModelPaths& paths) override {
    std::lock_guard lock(mutex_);
    ++main_loads;
    if (throw_on_main_load) throw std::runtime_error("load fault");
    if (fail_main_load) return std::unexpected(asr::AsrError{asr::AsrError::Kind::LoadFailed, paths.main_model.string()});
    return main;
  }
  Load load_supplement(const model_files::ModelPaths& paths) override {
    std::lock_guard lock(mutex_);
    ++supplement_loads;
    if (fail_supplement_load)
      return std::unexpected(asr::AsrError{asr::AsrError::Kind::LoadFailed, paths.supplement_encoder.string()});
    return supplement;
  }
  int main_loads = 0;
  int supplement_loads = 0;

 private:
  std::mutex mutex_;
};

}  // namespace parlowen::testing
