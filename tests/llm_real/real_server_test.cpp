// The real llama-server through the program's own code: the runtime as the
// install lays it out, one launch (argument table, key, port, health, the
// model's alias, warm-up), the clean-up pass's schema-constrained request
// answered and validated, and the request time limit.
#include <stdlib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/clock.h"
#include "llm_formatting/cleanup.h"
#include "llm_model/llm_config.h"
#include "llm_model/llm_runtime.h"
#include "llm_server/llm_launch.h"
#include "llm_server/local_server_client.h"
#include "llm_server/server_requests.h"
#include "llm_real/real_llm.h"

namespace parlowen::testing {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> split_nul(const std::string& bytes) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t end = bytes.find('\0', at);
    out.push_back(bytes.substr(at, end - at));
    at = end == std::string::npos ? bytes.size() : end + 1;
  }
  return out;
}

// The install hook's runtime and configuration, with the tiny model in place
// of the real one (same file name), launched as the supervisor launches it.
class InstalledRuntime : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string command = "bash " + std::string(SOURCE_DIR) + "/scripts/install.d/llm-runtime.sh " +
                                (dir / "version").string() + " >" + (dir / "install.log").string() + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << read_test_file(dir / "install.log");
    auto loaded = llm_model::load_llm_config(resources);
    ASSERT_TRUE(loaded.has_value()) << llm_model::display_text(loaded.error());
    config = *loaded;
    write_test_file(llm_model::model_file_path(data, config), tiny_model_bytes());
  }

  [[nodiscard]] llm_server::LaunchSettings launch_settings() const {
    return llm_model::launch_settings_for(config, resources, data,
                                          llm_server::chat_warm_up(llm_formatting::warm_up_chat_request()),
                                          system_clock());
  }

  TempDir dir;
  std::filesystem::path resources = dir / "version" / "resources";
  std::filesystem::path data = dir / "data";
  llm_model::LlmConfig config;
  std::atomic<bool> stop{false};
};

TEST_F(InstalledRuntime, NamesThePinnedModelTheServerAndTheTimeLimit) {
  EXPECT_EQ(config.model.file_name, "qwen2.5-1.5b-instruct-q4_k_m.gguf");
  EXPECT_EQ(config.model.bytes, 1'117'320'736u);
  EXPECT_EQ(config.model.sha256, "6a1a2eb6d15622bf3c96857206351ba97e1af16c30d7a74ee38970e434e9407e");
  EXPECT_TRUE(config.model.url.starts_with("https://")) << config.model.url;
  EXPECT_TRUE(config.model.url.ends_with("/" + config.model.file_name)) << config.model.url;
  EXPECT_EQ(config.generation_timeout_seconds, 30u);
  ASSERT_EQ(config.runtime.files.size(), 1u);
  EXPECT_EQ(config.runtime.files[0].name, "llama-server");
  EXPECT_TRUE(config.runtime.release.starts_with("llama.cpp-")) << config.runtime.release;
  const auto settings = launch_settings();
  EXPECT_EQ(settings.server_program, resources / "llama-server" / "llama-server");
  EXPECT_TRUE(llm_server::verify_runtime_files(settings.runtime_folder, settings.runtime_files).has_value());
  EXPECT_TRUE(std::filesystem::exists(settings.runtime_folder / "LICENSE"));
}

TEST_F(InstalledRuntime, LaunchesWithTheArgumentTableAndAnswersTheCleanUpPass) {
  ::setenv("LLAMA_ARG_API_KEY_FILE", "/nonexistent/key", 1);  // must not reach the server
  auto running = llm_server::launch_llm_server(launch_settings(), stop);
  ::unsetenv("LLAMA_ARG_API_KEY_FILE");
  ASSERT_TRUE(running.has_value()) << running.error().message;
  const llm_server::ServerInfo info{running->key, running->port};
  EXPECT_THAT(info.key, ::testing::MatchesRegex("[0-9a-f]{64}"));

  const auto pids = servers_using(dir.path().string());
  ASSERT_EQ(pids.size(), 1u);
  const std::string proc = "/proc/" + std::to_string(pids[0]);
  const auto argv = split_nul(read_test_file(proc + "/cmdline"));
  ASSERT_GT(argv.size(), 4u);
  const std::string alias = argv[4];
  EXPECT_THAT(alias, ::testing::MatchesRegex("parlowen-[0-9a-f]{32}"));
  auto want = llm_server::llama_server_args(llm_model::model_file_path(data, config), info.port,
                                            llm_server::llm_thread_count(), llm_server::llm_thread_count(), alias);
  want.insert(want.begin(), (resources / "llama-server" / "llama-server").string());
  EXPECT_EQ(argv, want);
  EXPECT_EQ(std::filesystem::read_symlink(proc + "/cwd"), std::filesystem::canonical(resources / "llama-server"));
  const auto env = split_nul(read_test_file(proc + "/environ"));
  EXPECT_THAT(env, ::testing::Contains("LLAMA_API_KEY=" + info.key));
  EXPECT_THAT(env, ::testing::Not(::testing::Contains(::testing::StartsWith("LLAMA_ARG_API_KEY_FILE="))));

  // The key guards everything but the health check.
  EXPECT_TRUE(llm_server::llm_server_get(info.port, "/health", std::nullopt).has_value());
  EXPECT_FALSE(llm_server::llm_server_get(info.port, "/v1/models", std::nullopt).has_value());
  EXPECT_FALSE(llm_server::llm_server_get(info.port, "/v1/models", std::string(64, 'a')).has_value());
  const auto models = llm_server::llm_server_get(info.port, "/v1/models", info.key);
  ASSERT_TRUE(models.has_value());
  EXPECT_EQ(nlohmann::json::parse(*models).at(nlohmann::json::json_pointer("/data/0/id")), alias);

  // Fillers only (the filler prompt), restatements (the other prompt), and a
  // number restatement: each answer is schema-valid, so the pass succeeds
  // whatever the random weights chose.
  for (const std::string_view text : {"玄関を、えーと、閉めてください", "書類を、いや契約書を、えっと確認する",
                                      "3時、いや4時に集合です"}) {
    SCOPED_TRACE(text);
    auto counter = std::make_shared<llm_formatting::FailureCounter>(2);
    LogCapture log;
    const llm_formatting::LlmFormatter formatter(llm_server::make_chat_client(info), counter, 30s);
    const auto result = formatter.format(text);
    ASSERT_TRUE(result.has_value());
    EXPECT_NE(result->status, formatting::FormatStatus::Failed) << result->text;
    EXPECT_EQ(counter->load(), 0u);
    EXPECT_FALSE(log.contains("LLM 整形に失敗しました")) << ::testing::PrintToString(log.lines());
  }

  // A limit the server cannot meet: the rule result, one failure counted.
  auto counter = std::make_shared<llm_formatting::FailureCounter>(0);
  LogCapture log;
  const llm_formatting::LlmFormatter hurried(llm_server::make_chat_client(info), counter, 1ms);
  const auto result = hurried.format("玄関を、えーと、閉めてください");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->status, formatting::FormatStatus::Failed);
  EXPECT_EQ(counter->load(), 1u);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"LLM 整形に失敗しました（LLM の応答が時間上限を超えました）。ルール整形の結果で続けます"});

  running->process.reset();  // dropping the server kills it
  EXPECT_TRUE(wait_until([&] { return servers_using(dir.path().string()).empty(); }, 10s));
  EXPECT_FALSE(llm_server::llm_server_get(info.port, "/health", std::nullopt).has_value());
}

}  // namespace
}  // namespace parlowen::testing
