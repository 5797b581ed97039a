// The language-model clean-up around the server's own time, and the server's
// cold start.
//
// BM_CleanUpPassOverhead: one clean-up pass whose "server" answers at once
// with a canned body: everything the program adds to the server's time (the
// rule pass, the candidates, the user message, the request body, reading the
// answer, validating the ids, applying the deletions, the protection check).
// The model chooses every other candidate.
//
// BM_ServerColdStartToReady: the real llama-server that set-up builds, with
// the tiny test model: runtime digest, start, health and model checks, warm-up
// request, then the kill.
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "common/clock.h"
#include "common/sha256.h"
#include "common/utf8.h"
#include "llm_formatting/candidates.h"
#include "llm_formatting/cleanup.h"
#include "llm_server/chat_request.h"
#include "llm_server/llm_launch.h"
#include "llm_server/local_server_client.h"

namespace {

using namespace parlowen;

std::string transcript(std::size_t chars) {
  constexpr std::string_view kParagraph =
      "えーと、明日の会議は3時、いや4時に始まります 資料は書類を、いや契約書を確認してください 。"
      "あの、駅に着いて 電話します 車で、違う、駅で待つので よろしく お願い します。"
      "ペンで書かないで、いや鉛筆で書いて v1.2 の設定を保存しました 。";
  std::string text;
  while (utf8::count(text) < chars) text += kParagraph;
  return std::string(utf8::slice(text, 0, chars));
}

// Builds the wire body as the real client does and answers a canned body.
class InstantServer final : public llm_server::ChatClient {
 public:
  explicit InstantServer(std::string body) : body_(std::move(body)) {}
  std::expected<llm_server::ChatAnswer, llm_server::LlmError> send_chat_request(
      const llm_server::ChatRequest& request) override {
    benchmark::DoNotOptimize(llm_server::chat_request_body(request));
    return llm_server::read_chat_answer(body_);
  }

 private:
  const std::string body_;
};

void BM_CleanUpPassOverhead(benchmark::State& state) {
  const std::string text = transcript(static_cast<std::size_t>(state.range(0)));
  const auto n = llm_formatting::find_llm_candidates(text, 0, llm_formatting::kEnabledKinds).size();
  nlohmann::json ids = nlohmann::json::array();
  for (std::size_t id = 0; id < n; id += 2) ids.push_back(id);
  const nlohmann::json body = {
      {"choices", {{{"finish_reason", "stop"}, {"message", {{"content", nlohmann::json{{"delete", ids}}.dump()}}}}}}};
  const llm_formatting::LlmFormatter formatter(std::make_shared<InstantServer>(body.dump()), nullptr,
                                               std::chrono::seconds(30));
  for (auto _ : state) benchmark::DoNotOptimize(formatter.format(text));
  state.counters["candidates"] = static_cast<double>(n);
}
BENCHMARK(BM_CleanUpPassOverhead)->Arg(30)->Arg(200)->Arg(2000)->Unit(benchmark::kMicrosecond);

void BM_ServerColdStartToReady(benchmark::State& state) {
  const std::filesystem::path program = LLAMA_SERVER_PROGRAM;
  std::ifstream in(program, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  llm_server::LaunchSettings settings;
  settings.server_program = std::filesystem::canonical(program);
  settings.runtime_folder = settings.server_program.parent_path();
  settings.runtime_files = {{settings.server_program.filename().string(), sha256_hex(bytes)}};
  settings.model_file = TINY_GGUF;
  settings.threads = settings.threads_batch = llm_server::llm_thread_count();
  settings.warm_up = llm_server::chat_warm_up(llm_formatting::warm_up_chat_request());
  settings.clock = system_clock();
  const std::atomic<bool> stop{false};
  for (auto _ : state) {
    auto running = llm_server::launch_llm_server(settings, stop);
    if (!running) {
      state.SkipWithError(running.error().message.c_str());
      break;
    }
    state.PauseTiming();
    running->process.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ServerColdStartToReady)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
