// The real llama-server through the program's own code: the runtime as the
// install lays it out, one launch (argument table, key, socket, health, the
// model's alias, warm-up), the clean-up pass's schema-constrained request
// answered and validated, and the request time limit; and that no other
// local account can reach the server, take its place or hold it up.
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <iterator>
#include <sstream>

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
#include "support/scoped_env.h"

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

// The status of POST /props with the key, which only a server started with
// the props endpoint switched on accepts.
long post_props(const llm_server::ServerInfo& info) {
  http::HttpRequest request = llm_server::local_server_request(info.socket, info.pid, "/props");
  request.post = true;
  request.body = "{}";
  request.headers = {llm_server::bearer_header(info.key), "Content-Type: application/json"};
  request.total_limit = 10s;
  const auto response = http::http_fetch(request);
  return response ? response->head.status : -1;
}

// Whether the test may act as another local account: as root, with runuser
// and the account nobody.
bool can_act_as_nobody() {
  return ::geteuid() == 0 && ::getpwnam("nobody") != nullptr && std::system("command -v runuser >/dev/null") == 0;
}

// The account nobody, trying until stopped to bind, and to connect to (and
// hold), the socket in every server folder it can see in /tmp. It reports
// each folder, operation and outcome once: "{folder} {bind|connect}
// {errno name|reached}".
class Intruder {
 public:
  explicit Intruder(std::filesystem::path report) : report_(std::move(report)) {
    static constexpr std::string_view kScript = R"(
import errno, glob, select, socket, sys
seen, held = set(), []
print("ready", flush=True)
while not select.select([sys.stdin], [], [], 0.002)[0]:
    for folder in glob.glob("/tmp/parlowen-llm-*"):
        for op in ("bind", "connect"):
            s = socket.socket(socket.AF_UNIX)
            try:
                getattr(s, op)(folder + "/llama.sock")
                outcome = "reached"
                held.append(s)
            except OSError as e:
                outcome = errno.errorcode.get(e.errno, str(e.errno))
                s.close()
            line = folder + " " + op + " " + outcome
            if line not in seen:
                seen.add(line)
                print(line, flush=True)
)";
    const std::string command = "runuser -u nobody -- /usr/bin/python3 -c '" + std::string(kScript) + "' >" +
                                report_.string() + " 2>&1";
    stdin_ = ::popen(command.c_str(), "w");
  }
  ~Intruder() { stop(); }
  Intruder(const Intruder&) = delete;
  Intruder& operator=(const Intruder&) = delete;

  [[nodiscard]] bool ready() const {
    return stdin_ != nullptr && wait_until([&] { return report().starts_with("ready\n"); }, 30s);
  }
  [[nodiscard]] std::string report() const { return read_test_file(report_); }
  // Ends it (its standard input closes) and waits for it.
  void stop() {
    if (stdin_ != nullptr) ::pclose(stdin_);
    stdin_ = nullptr;
  }

 private:
  std::filesystem::path report_;
  FILE* stdin_ = nullptr;
};

// The TCP sockets that process `pid` listens on (IPv4 and IPv6).
std::vector<std::string> tcp_listeners_of(pid_t pid) {
  std::vector<std::string> inodes;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
    if (target.starts_with("socket:[")) inodes.push_back(target.substr(8, target.size() - 9));
  }
  std::vector<std::string> listening;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream lines(read_test_file(table));
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
      if (f.size() > 9 && f[3] == "0A" && std::ranges::find(inodes, f[9]) != inodes.end()) listening.push_back(f[1]);
    }
  }
  return listening;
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
  // The user's LLAMA_* variables must not reach the server: one would switch
  // on POST /props, the other replace the key.
  ::setenv("LLAMA_ARG_API_KEY_FILE", "/nonexistent/key", 1);
  ::setenv("LLAMA_ARG_ENDPOINT_PROPS", "1", 1);
  auto running = llm_server::launch_llm_server(launch_settings(), stop);
  ::unsetenv("LLAMA_ARG_API_KEY_FILE");
  ::unsetenv("LLAMA_ARG_ENDPOINT_PROPS");
  ASSERT_TRUE(running.has_value()) << running.error().message;
  const llm_server::ServerInfo info{running->key, running->socket, running->pid};
  EXPECT_THAT(info.key, ::testing::MatchesRegex("[0-9a-f]{64}"));

  const auto pids = servers_using(dir.path().string());
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_EQ(info.pid, pids[0]);  // the process started is the server: requests check their peer against it
  const std::string proc = "/proc/" + std::to_string(pids[0]);
  const auto argv = split_nul(read_test_file(proc + "/cmdline"));
  ASSERT_GT(argv.size(), 4u);
  const std::string alias = argv[4];
  EXPECT_THAT(alias, ::testing::MatchesRegex("parlowen-[0-9a-f]{32}"));
  auto want = llm_server::llama_server_args(llm_model::model_file_path(data, config), info.socket,
                                            llm_server::llm_thread_count(), llm_server::llm_thread_count(), alias);
  want.insert(want.begin(), (resources / "llama-server" / "llama-server").string());
  EXPECT_EQ(argv, want);
  EXPECT_EQ(std::filesystem::read_symlink(proc + "/cwd"), std::filesystem::canonical(resources / "llama-server"));
  const auto env = split_nul(read_test_file(proc + "/environ"));
  std::vector<std::string> llama_env;
  std::ranges::copy_if(env, std::back_inserter(llama_env), [](const std::string& e) { return e.starts_with("LLAMA_"); });
  EXPECT_EQ(llama_env, std::vector<std::string>{"LLAMA_API_KEY=" + info.key});
  EXPECT_EQ(post_props(info), 501);  // "not supported": the endpoint stayed off

  // The key guards everything but the health check.
  EXPECT_TRUE(llm_server::llm_server_get(info.socket, info.pid, "/health", std::nullopt).has_value());
  EXPECT_FALSE(llm_server::llm_server_get(info.socket, info.pid, "/v1/models", std::nullopt).has_value());
  EXPECT_FALSE(llm_server::llm_server_get(info.socket, info.pid, "/v1/models", std::string(64, 'a')).has_value());
  const auto models = llm_server::llm_server_get(info.socket, info.pid, "/v1/models", info.key);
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

  { const llm_server::RunningServer dropped = std::move(*running); }  // kills the server, removes its socket
  EXPECT_TRUE(wait_until([&] { return servers_using(dir.path().string()).empty(); }, 10s));
  EXPECT_FALSE(std::filesystem::exists(info.socket.parent_path()));
  EXPECT_FALSE(llm_server::llm_server_get(info.socket, info.pid, "/health", std::nullopt).has_value());
}

TEST_F(InstalledRuntime, NoOtherAccountCanReachOrTakeTheServersSocket) {
  if (!can_act_as_nobody()) GTEST_SKIP() << "needs root, runuser and the account nobody to act as another user";
  // The server's folder then lies in /tmp, where every account can see it.
  const ScopedEnv no_runtime_dir("XDG_RUNTIME_DIR", std::nullopt);
  Intruder intruder(dir / "intruder.log");
  ASSERT_TRUE(intruder.ready()) << intruder.report();

  // It tries from before the server binds its socket until the end.
  auto running = llm_server::launch_llm_server(launch_settings(), stop);
  ASSERT_TRUE(running.has_value()) << running.error().message;
  const llm_server::ServerInfo info{running->key, running->socket, running->pid};
  const std::filesystem::path folder = info.socket.parent_path();
  EXPECT_EQ(folder.parent_path(), "/tmp");
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  const auto pids = servers_using(dir.path().string());
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_THAT(tcp_listeners_of(pids[0]), ::testing::IsEmpty());

  // While it keeps trying, the clean-up pass is answered well within its limit.
  ASSERT_TRUE(wait_until([&] {
    const std::string r = intruder.report();
    return r.find(folder.string() + " bind") != std::string::npos &&
           r.find(folder.string() + " connect") != std::string::npos;
  })) << intruder.report();
  for (const std::string_view text : {"玄関を、えーと、閉めてください", "書類を、いや契約書を、えっと確認する"}) {
    SCOPED_TRACE(text);
    auto counter = std::make_shared<llm_formatting::FailureCounter>(0);
    const auto started = std::chrono::steady_clock::now();
    const auto result =
        llm_formatting::LlmFormatter(llm_server::make_chat_client(info), counter, std::chrono::seconds(config.generation_timeout_seconds)).format(text);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    ASSERT_TRUE(result.has_value());
    EXPECT_NE(result->status, formatting::FormatStatus::Failed) << "after " << took.count() << " ms";
    EXPECT_EQ(counter->load(), 0u);
    std::cout << "clean-up answered in " << took.count() << " ms while another account tried\n";
  }

  intruder.stop();
  const std::string report = intruder.report();
  EXPECT_THAT(report, ::testing::HasSubstr(folder.string() + " bind EACCES\n"));
  EXPECT_THAT(report, ::testing::HasSubstr(folder.string() + " connect EACCES\n"));
  EXPECT_THAT(report, ::testing::Not(::testing::HasSubstr("reached"))) << report;

  { const llm_server::RunningServer dropped = std::move(*running); }
  EXPECT_FALSE(std::filesystem::exists(folder));
}

}  // namespace
}  // namespace parlowen::testing
