// Starts the stand-in llama-server (tests/fixtures/fake_llama_server) through
// the real launch code, for what the real server cannot do on cue: exit at
// once, answer as another model, refuse the warm-up, hang. The real server's
// launch, restarts and end are tested in tests/llm_real.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/sha256.h"
#include "llm_server/llm_launch.h"
#include "llm_server/local_server_client.h"
#include "support/test_dir.h"

namespace parlowen::llm_server {
namespace {

using namespace std::chrono_literals;
using parlowen::testing::read_test_file;
using parlowen::testing::TempDir;
using parlowen::testing::write_test_file;

// The 30 s limit is longer than the 20 s answer delay scripted in the stop test, so there the stop
// flag ends the warm-up and not this limit.
const ChatRequest kWarmUpRequest{R"({"text":"x"})", 30s, "system prompt", 1};

// A runtime folder holding a copy of the stand-in as "llama-server".
class LlmProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(runtime_);
    std::filesystem::copy_file(FAKE_LLAMA_SERVER, runtime_ / "llama-server");
    server_sha_ = sha256_hex(read_test_file(runtime_ / "llama-server"));
  }

  // Must be called before the launch: the script lies beside the program and replaces that of an
  // earlier case.
  void script(const nlohmann::json& s) { write_test_file(runtime_ / "fake-llama.json", s.dump()); }

  // Settings for a launch that passes the file check; a test changes single fields to provoke one
  // failure. SetUp must have run, because server_sha_ is empty before it.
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
    // Without a start there is no file: the stream fails to open, the loop does not run and the
    // list is empty. The tests read that as "never started".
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

  // Declared before runtime_, whose initialiser uses it.
  TempDir dir_;
  std::filesystem::path runtime_ = dir_ / "resources" / "llama";
  std::string server_sha_;
};

// Signal 0 only asks whether the pid exists. A refusal for lack of rights also fails but means the
// process lives, hence the check for ESRCH. A child that has ended but was not waited for still
// exists, so this also requires the launch to have reaped it.
bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// The value of `name` on a start's command line.
std::string arg_of(const nlohmann::json& start, const std::string& name) {
  const auto& args = start.at("args");
  // Stops one short of the end, so a name standing last without a value gives an empty string and
  // not a read past the array.
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == name) return args[i + 1].get<std::string>();
  return {};
}

// Each case breaks one stage, from the file check through readiness to the warm-up, and expects
// that stage's message. The two file cases must fail before any process is started.
TEST_F(LlmProcessTest, FailedLaunchesSayWhyAndLeaveNoProcess) {
  struct Case {
    const char* name;
    nlohmann::json script;
    std::vector<ExpectedFile> files;  // empty: the real digest of llama-server
    std::chrono::milliseconds startup_limit;
    std::string want;
    bool started;
  };
  // The second case has two faults and expects the message of the first, which fixes the order of
  // the file check. The wrong-alias case has to wait out its whole startup limit, so it gets 5 s
  // and not 20 s.
  const Case cases[] = {
      {"runtime file missing", {}, {{"llama-server", ""}, {"libmissing.so", "00"}}, 20s,
       "libmissing.so を読めません: No such file or directory", false},
      {"first differs, second missing", {}, {{"llama-server", std::string(64, '0')}, {"libmissing.so", "00"}}, 20s,
       "llama-server の SHA256 が一致しません", false},
      {"exits at once", {{"start", "exit"}}, {}, 20s, "起動中にプロセスが終了しました", true},
      {"answers as another model", {{"start", "wrong-alias"}}, {}, 5000ms, "起動の上限時間を超えました", true},
      {"warm-up refused", {{"chat_status", 500}}, {}, 20s,
       "ウォームアップに失敗しました: LLM が失敗を返しました（HTTP 500）", true},
      {"warm-up answer too large", {{"chat_body_bytes", 6 << 20}}, {}, 20s,
       "ウォームアップに失敗しました: LLM の応答を読めません", true},
  };
  // Variables of the user's that would change the server: none reaches it.
  ::setenv("LLAMA_ARG_ENDPOINT_PROPS", "1", 1);
  ::setenv("LLAMA_ARG_API_KEY_FILE", "/nonexistent/key", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one folder, and a start recorded by an earlier case would make the check of
    // c.started wrong.
    std::filesystem::remove(runtime_ / "fake-llama.starts");
    // A case written with {} holds a null value, which is turned into an empty object so the
    // script file still holds an object.
    script(c.script.is_null() ? nlohmann::json::object() : c.script);
    LaunchSettings s = settings();
    if (!c.files.empty()) {
      s.runtime_files = c.files;
      // An empty digest in the table stands for the real one, which is known only after SetUp.
      // With it llama-server passes and the check goes on to the missing library.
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
    for (const auto& start : starts()) {
      // The two variables set above are absent from the child's environment, and the key is the
      // only one of its kind that it gets.
      EXPECT_EQ(start.at("llama_env"), nlohmann::json::array({"LLAMA_API_KEY"}));
      // The server's private folder went with it.
      const std::filesystem::path socket = arg_of(start, "--host");
      EXPECT_TRUE(socket.string().ends_with("/llama.sock")) << socket;
      EXPECT_FALSE(std::filesystem::exists(socket.parent_path())) << socket;
    }
  }
  ::unsetenv("LLAMA_ARG_ENDPOINT_PROPS");
  ::unsetenv("LLAMA_ARG_API_KEY_FILE");
}

// Another process listening on the socket's path (as one that could move the
// folder aside would) is refused before any request reaches it.
TEST_F(LlmProcessTest, AListenerThatIsNotTheServerGetsNoRequest) {
  // The launch must notice that the peer on its socket has another pid, although the uid is the
  // same.
  script({{"start", "impostor"}});
  const std::atomic<bool> stop{false};
  auto result = launch_llm_server(settings(), stop);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, LaunchError::Kind::Failed);
  // Read as the pid the message must name; the file's text is cut at the first line break below.
  const std::string impostor = read_test_file(runtime_ / "fake-llama.impostor-pid");
  ASSERT_FALSE(impostor.empty());
  EXPECT_EQ(result.error().message, "ソケットで応答したのは起動したサーバーではありません（pid " +
                                        impostor.substr(0, impostor.find('\n')) + "、uid " +
                                        std::to_string(::geteuid()) + "）");
  // This file would hold what the impostor was sent, so it must not exist. Its content is printed
  // only when the check fails.
  EXPECT_FALSE(std::filesystem::exists(runtime_ / "fake-llama.impostor")) << read_test_file(runtime_ / "fake-llama.impostor");
  for (pid_t pid : pids()) EXPECT_TRUE(process_gone(pid)) << pid;
}

// The stop is raised from a second thread once a file shows that the launch has reached the wanted
// stage. Without it the readiness case would run into the 20 s startup limit and fail as Failed,
// not Stopped.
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
    // A sign left by the previous case would raise the stop before this launch reached its stage.
    std::filesystem::remove(runtime_ / "fake-llama.starts");
    std::filesystem::remove(runtime_ / "fake-llama.chats");
    script(c.script);
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
      // Waits at most about 10 s (1000 times 10 ms) and then raises the stop anyway, so a sign
      // that never appears cannot keep the launch going.
      for (int i = 0; i < 1000 && !std::filesystem::exists(runtime_ / c.sign); ++i) std::this_thread::sleep_for(10ms);
      stop.store(true);
    });
    auto result = launch_llm_server(settings(), stop);
    // Joined before the first assertion, since a fatal one returns from the test and destroying a
    // joinable thread ends the program.
    stopper.join();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, LaunchError::Kind::Stopped);
    for (pid_t pid : pids()) EXPECT_TRUE(process_gone(pid)) << pid;
  }
}

}  // namespace
}  // namespace parlowen::llm_server
