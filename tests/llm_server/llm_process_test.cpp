// Starts the stand-in llama-server (tests/fixtures/fake_llama_server) through
// the real launch and supervisor code: real processes, real loopback HTTP.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/channel.h"
#include "common/sha256.h"
#include "llm_server/chat_request.h"
#include "llm_server/http_client.h"
#include "llm_server/llm_launch.h"
#include "llm_server/llm_supervisor.h"
#include "llm_server/local_server_client.h"
#include "llm_server/server_requests.h"
#include "support/test_dir.h"

namespace parlowen::llm_server {
namespace {

using namespace std::chrono_literals;
using parlowen::testing::LogCapture;
using parlowen::testing::read_test_file;
using parlowen::testing::TempDir;
using parlowen::testing::write_test_file;

const ChatRequest kWarmUpRequest{R"({"text":"x"})", 30s, "system prompt", 1};

// A runtime folder holding a copy of the stand-in as "llama-server".
class LlmProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(runtime_);
    std::filesystem::copy_file(FAKE_LLAMA_SERVER, runtime_ / "llama-server");
    server_sha_ = sha256_hex(read_test_file(runtime_ / "llama-server"));
  }

  void script(const nlohmann::json& s) { write_test_file(runtime_ / "fake-llama.json", s.dump()); }

  LaunchSettings settings() {
    LaunchSettings s;
    s.server_program = runtime_ / "llama-server";
    s.model_file = dir_ / "data" / "llm" / "model.gguf";
    s.startup_limit = 20s;
    s.threads = 3;
    s.threads_batch = 3;
    s.runtime_folder = runtime_;
    s.runtime_files = {{"llama-server", server_sha_}};
    s.warm_up = chat_warm_up(kWarmUpRequest);
    s.clock = system_clock();
    return s;
  }

  // One JSON object per start of the stand-in.
  std::vector<nlohmann::json> starts() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(runtime_ / "fake-llama.starts");
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }
  std::vector<pid_t> pids() const {
    std::vector<pid_t> out;
    for (const auto& s : starts()) out.push_back(s.at("pid").get<pid_t>());
    return out;
  }
  // Waits (bounded) until the stand-in has been started `n` times.
  void wait_for_starts(std::size_t n) const {
    for (int i = 0; i < 1000 && starts().size() < n; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GE(starts().size(), n);
  }

  TempDir dir_;
  std::filesystem::path runtime_ = dir_ / "resources" / "llama";
  std::string server_sha_;
};

bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

TEST_F(LlmProcessTest, StartsTheServerWithItsCommandLineAndTheKeyOnlyInItsEnvironment) {
  ::setenv("LLAMA_ARG_API_KEY_FILE", "/nowhere/key", 1);
  const std::atomic<bool> stop{false};
  auto first = launch_llm_server(settings(), stop);
  ::unsetenv("LLAMA_ARG_API_KEY_FILE");
  ASSERT_TRUE(first.has_value()) << first.error().message;

  const auto recorded = starts();
  ASSERT_EQ(recorded.size(), 1u);
  const auto& start = recorded[0];
  const auto args = start.at("args").get<std::vector<std::string>>();
  ASSERT_EQ(args.size(), 46u);
  const std::string alias = args[3];
  EXPECT_TRUE(std::regex_match(alias, std::regex("parlowen-[0-9a-f]{32}"))) << alias;
  const std::vector<std::string> want = {
      "--model", (dir_ / "data" / "llm" / "model.gguf").string(), "--alias", alias, "--host", "127.0.0.1",
      "--port", std::to_string(first->port), "--device", "none", "--gpu-layers", "0", "--no-op-offload",
      "--threads", "3", "--threads-batch", "3", "--ctx-size", "4096", "--parallel", "1", "--fit", "off",
      "--load-mode", "mmap", "--flash-attn", "off", "--jinja", "--reasoning", "off", "--reasoning-format", "auto",
      "--chat-template-kwargs", R"({"enable_thinking":false})", "--cache-prompt", "--cache-ram", "0",
      "--no-cache-idle-slots", "--no-context-shift", "--no-webui", "--no-webui-mcp-proxy", "--threads-http", "1",
      "--timeout", "30", "--warmup"};
  EXPECT_EQ(args, want);
  EXPECT_TRUE(std::regex_match(first->key, std::regex("[0-9a-f]{64}")));
  EXPECT_EQ(start.at("key"), first->key);
  EXPECT_FALSE(start.at("key_file_env").get<bool>());
  EXPECT_EQ(std::filesystem::path(start.at("cwd").get<std::string>()), std::filesystem::canonical(runtime_));
  for (const auto& a : args) EXPECT_EQ(a.find(first->key), std::string::npos) << "key on the command line";

  // The warm-up went through the chat client with the key, body as built.
  EXPECT_EQ(read_test_file(runtime_ / "fake-llama.chats"), chat_request_body(kWarmUpRequest) + "\n");

  // The server answers the key and refuses any other.
  auto good = make_chat_client(ServerInfo{first->key, first->port})->send_chat_request(kWarmUpRequest);
  ASSERT_TRUE(good.has_value()) << display_text(good.error());
  EXPECT_EQ(*good, (ChatAnswer{R"({"delete":[]})", "stop"}));
  auto wrong = make_chat_client(ServerInfo{std::string(64, 'a'), first->port})->send_chat_request(kWarmUpRequest);
  EXPECT_EQ(wrong, std::unexpected(LlmError::status(401)));
  EXPECT_FALSE(llm_server_get(first->port, "/v1/models", "wrong").has_value());
  EXPECT_TRUE(llm_server_get(first->port, "/health", std::nullopt).has_value());

  auto second = launch_llm_server(settings(), stop);
  ASSERT_TRUE(second.has_value()) << second.error().message;
  EXPECT_NE(second->key, first->key);
  EXPECT_NE(starts().at(1).at("args").at(3), alias);

  const auto all = pids();
  first->process.reset();
  second->process.reset();
  for (pid_t pid : all) EXPECT_TRUE(process_gone(pid)) << pid;
}

TEST_F(LlmProcessTest, FailedLaunchesSayWhyAndLeaveNoProcess) {
  struct Case {
    const char* name;
    nlohmann::json script;
    std::vector<ExpectedFile> files;  // empty: the real digest of llama-server
    std::chrono::milliseconds startup_limit;
    std::string want;
    bool started;
  };
  const Case cases[] = {
      {"runtime file missing", {}, {{"llama-server", ""}, {"libmissing.so", "00"}}, 20s,
       "libmissing.so を読めません: No such file or directory", false},
      {"first differs, second missing", {}, {{"llama-server", std::string(64, '0')}, {"libmissing.so", "00"}}, 20s,
       "llama-server の SHA256 が一致しません", false},
      {"exits at once", {{"start", "exit"}}, {}, 20s, "起動中にプロセスが終了しました", true},
      {"answers as another model", {{"start", "wrong-alias"}}, {}, 5000ms, "起動の上限時間を超えました", true},
      {"warm-up refused", {{"chat_status", 500}}, {}, 20s,
       "ウォームアップに失敗しました: LLM が失敗を返しました（HTTP 500）", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(runtime_ / "fake-llama.starts");
    script(c.script.is_null() ? nlohmann::json::object() : c.script);
    LaunchSettings s = settings();
    if (!c.files.empty()) {
      s.runtime_files = c.files;
      if (s.runtime_files[0].sha256.empty()) s.runtime_files[0].sha256 = server_sha_;
    }
    s.startup_limit = c.startup_limit;
    const std::atomic<bool> stop{false};
    auto result = launch_llm_server(s, stop);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, LaunchError::Kind::Failed);
    EXPECT_EQ(result.error().message, c.want);
    EXPECT_EQ(!starts().empty(), c.started);
    for (pid_t pid : pids()) EXPECT_TRUE(process_gone(pid)) << pid;
  }
}

TEST_F(LlmProcessTest, StopEndsALaunchWhileWaitingForReadinessOrTheWarmUp) {
  struct Case {
    const char* name;
    nlohmann::json script;
    std::filesystem::path sign;  // appears once the launch has reached the stage
  };
  const Case cases[] = {
      {"readiness", {{"start", "wrong-alias"}}, "fake-llama.starts"},
      {"warm-up", {{"chat_delay_ms", 20000}}, "fake-llama.chats"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(runtime_ / "fake-llama.starts");
    std::filesystem::remove(runtime_ / "fake-llama.chats");
    script(c.script);
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
      for (int i = 0; i < 1000 && !std::filesystem::exists(runtime_ / c.sign); ++i) std::this_thread::sleep_for(10ms);
      stop.store(true);
    });
    auto result = launch_llm_server(settings(), stop);
    stopper.join();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, LaunchError::Kind::Stopped);
    for (pid_t pid : pids()) EXPECT_TRUE(process_gone(pid)) << pid;
  }
}

TEST_F(LlmProcessTest, SupervisorRestartsACrashedServerAndGivesUpAfterTheLimit) {
  LogCapture log;
  Channel<LlmServerState> states;
  const LaunchSettings s = settings();
  std::vector<pid_t> all;
  {
    LlmServerControl control([s](const std::atomic<bool>& stop) { return launch_llm_server(s, stop); },
                             [&](LlmServerState st) { states.send(st); }, system_clock(),
                             SupervisorTiming{20ms, 20ms, 600s, 3});
    auto next = [&] { return states.receive_for(20s).value_or(LlmServerState::Stopped); };
    control.start_llm_supervisor();
    EXPECT_EQ(next(), LlmServerState::Starting);
    ASSERT_EQ(next(), LlmServerState::Running);

    // Chat requests through the published server carry its key.
    const auto info = control.current_server_info();
    ASSERT_TRUE(info.has_value());
    EXPECT_TRUE(make_chat_client(*info)->send_chat_request(kWarmUpRequest).has_value());

    ::kill(pids().back(), SIGKILL);  // a crash
    EXPECT_EQ(next(), LlmServerState::Starting);
    ASSERT_EQ(next(), LlmServerState::Running);
    EXPECT_EQ(pids().size(), 2u);

    script({{"start", "exit"}});  // from now on every start fails
    ::kill(pids().back(), SIGKILL);
    EXPECT_EQ(next(), LlmServerState::Starting);
    EXPECT_EQ(next(), LlmServerState::GaveUp);
    all = pids();
    EXPECT_EQ(all.size(), 4u) << "two crashes and two failed starts";
    EXPECT_FALSE(control.current_server_info().has_value());

    script(nlohmann::json::object());
    control.start_llm_supervisor();  // re-applied: a fresh supervisor
    EXPECT_EQ(next(), LlmServerState::Starting);
    ASSERT_EQ(next(), LlmServerState::Running);
    all = pids();
  }  // dropping the control stops the supervisor and its server
  for (pid_t pid : all) EXPECT_TRUE(process_gone(pid)) << pid;
  EXPECT_TRUE(log.contains("llama-server が終了しました"));
  EXPECT_TRUE(log.contains("llama-server を起動できませんでした: 起動中にプロセスが終了しました"));
  EXPECT_TRUE(log.contains("llama-server の再起動が上限（3 回）を超えたので、LLM 整形を一時的に無効にします"));
}

TEST_F(LlmProcessTest, ServerDiesWithTheProgramEvenWithoutCleanUp) {
  // Orphans come to this process, so the server's end can be observed.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const LaunchSettings s = settings();
  const pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    ::close(ready[0]);
    auto* control = new LlmServerControl([s](const std::atomic<bool>& stop) { return launch_llm_server(s, stop); },
                                         {}, system_clock());
    control->start_llm_supervisor();
    for (int i = 0; i < 2000 && control->state() != LlmServerState::Running; ++i) std::this_thread::sleep_for(10ms);
    const char ok = control->state() == LlmServerState::Running ? 'y' : 'n';
    ssize_t ignored = ::write(ready[1], &ok, 1);
    (void)ignored;
    ::_exit(0);  // no destructors, no stop: only the death signal is left
  }
  ::close(ready[1]);
  char ok = 'n';
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(ok, 'y');
  int status = 0;
  ASSERT_EQ(::waitpid(program, &status, 0), program);

  const pid_t server = pids().at(0);
  pid_t reaped = 0;
  for (int i = 0; i < 1000 && reaped == 0; ++i) {
    reaped = ::waitpid(server, &status, WNOHANG);
    if (reaped == 0) std::this_thread::sleep_for(10ms);
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  ASSERT_EQ(reaped, server) << "llama-server outlived the program";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

}  // namespace
}  // namespace parlowen::llm_server
