// The language-model commands: the download and delete jobs with their codes,
// the order of settings, server and files, and the inline cancel.
#include "commands/llm_commands.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/channel.h"
#include "common/sha256.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_disk_space_probe.h"
#include "fakes/fake_server_process.h"
#include "commands/store_home.h"
#include "llm_model/raw_http_server.h"

namespace parlowen::commands {
namespace {

using nlohmann::json;
using parlowen::testing::expect_code;
using parlowen::testing::expect_null;
using parlowen::testing::FakeLauncher;
using parlowen::testing::LogCapture;
using parlowen::testing::RawHttpServer;
using parlowen::testing::read_test_file;
using parlowen::testing::StoreHome;
using parlowen::testing::write_test_file;

// The body that the scripted server sends. The configured size and hash are computed from this
// same string, so its length can be changed here without touching the tests.
const std::string kModel(300'000, 'm');

// A home over real stores with a runtime whose model lies at `url` and whose
// server is the fake launcher's.
struct LlmHome : StoreHome {
  // The control's callback sends into states and its server comes from launcher, so both must stay
  // alive while the server may run. The destructor takes care of that.
  FakeLauncher launcher;
  Channel<llm_server::LlmServerState> states;
  std::shared_ptr<llm_model::LlmRuntime> llm;
  // Atomic, so that the listener can count on one thread while the test reads on another.
  std::atomic<int> listener_calls{0};

  // The default URL is for tests that never download. Those that do pass the address of their own
  // RawHttpServer.
  explicit LlmHome(std::string url = "http://127.0.0.1:9/model.gguf", settings::Settings initial = {})
      : StoreHome(initial) {
    llm_model::LlmConfig config;
    // Size and hash match kModel, so a download is accepted only if the body arrives complete and
    // unchanged.
    config.model = llm_model::ModelSource{"model.gguf", std::move(url), sha256_hex(kModel), kModel.size()};
    config.generation_timeout_seconds = 30;
    auto control = std::make_shared<llm_server::LlmServerControl>(launcher.launcher(), [this](llm_server::LlmServerState s) { states.send(s); },
                                                                  std::make_shared<parlowen::testing::FakeClock>());
    llm = std::make_shared<llm_model::LlmRuntime>(config, dir.path(), control,
                                                 std::make_shared<parlowen::testing::FakeDiskSpaceProbe>());
    llm->download_https_only = false;  // the scripted server speaks plain http
    // Commands find the runtime through the records. The base class thus holds a second reference
    // to it, and llm going away does not end the runtime.
    fake.records->put(llm);
    settings->set_settings_listener([this] { ++listener_calls; });
  }
  // The records in the base class still share the runtime when the members here are destroyed.
  // Stopping the server first keeps its callback from reaching a states channel that is already
  // gone.
  ~LlmHome() { llm->control().stop_llm_server(); }

  [[nodiscard]] std::filesystem::path model_file() const { return dir / "llm" / "model.gguf"; }
  [[nodiscard]] settings::Settings flags() const { return settings->settings_snapshot(); }
  // Picks the download progress out of everything sent to the shell, in the order of sending.
  // ordered_json keeps the key order, which lets a test compare the dumped text.
  [[nodiscard]] std::vector<nlohmann::ordered_json> progress() const {
    std::vector<nlohmann::ordered_json> out;
    for (const auto& e : fake.shell->events())
      if (e.name == "llm-model-progress") {
        EXPECT_EQ(e.window, "");  // to every window
        out.push_back(e.payload);
      }
    return out;
  }
};

// Starts the stand-in server and waits until it runs.
void start_server(LlmHome& h) {
  // The launcher's script has to be queued before the supervisor starts, because the supervisor
  // takes its process from there.
  h.launcher.push(FakeLauncher::run());
  h.llm->control().start_llm_supervisor();
  // Takes both states out of the channel, so that a later receive sees new changes instead of
  // these.
  for (int i = 0; i < 2; ++i) (void)h.states.receive_for(std::chrono::seconds(10));  // Starting, Running
  // A failed ASSERT returns from this helper but not from the calling test, which would go on with
  // a server that is not running.
  ASSERT_EQ(h.llm->control().state(), llm_server::LlmServerState::Running);
}

// Polls the server's state for a detached job, up to a generous limit.
bool server_reaches(LlmHome& h, llm_server::LlmServerState want) {
  // Allows 1000 waits of 10 ms, about 10 seconds, and returns as soon as the state matches. The
  // state is read again at the end, so running out of time gives false.
  for (int i = 0; i < 1000 && h.llm->control().state() != want; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return h.llm->control().state() == want;
}

settings::Settings with_llm(bool enabled, bool downloaded) {
  settings::Settings s;
  s.llm_formatting_enabled = enabled;
  s.llm_model_downloaded = downloaded;
  return s;
}

// Answers every request with the whole model and ignores the request head. Content-Length is
// 300000, the size that the runtime was configured with.
RawHttpServer::Reply serve_model(const std::string&) {
  return {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kModel.size()) + "\r\n", kModel};
}

// The runtime is registered as absent, not left unregistered, so the commands reach their own
// check for null. Three calls leave two log lines because cancelling without a runtime is a normal
// case.
TEST(LlmCommands, WithoutARuntimeDownloadAndDeleteAreUnavailableAndCancelIsNull) {
  StoreHome h;
  h.fake.records->put(std::shared_ptr<llm_model::LlmRuntime>());
  LogCapture log;
  expect_code(h.call("download_llm_model"), "unavailable");
  expect_code(h.call("delete_llm_model"), "unavailable");
  expect_null(h.call("cancel_llm_model_download"));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"LLM 整形の設定を読めていないので、モデルを取得できません",
                                                   "LLM 整形の設定を読めていないので、部品を削除できません"}));
}

// The downloaded flag is set in both rounds, but the server starts only if formatting was already
// switched on. The download must not change that switch itself.
TEST(LlmCommands, DownloadRecordsTheFlagAndStartsTheServerOnlyWhenSwitchedOn) {
  for (const bool enabled : {false, true}) {
    SCOPED_TRACE(enabled);
    RawHttpServer server(serve_model);
    LlmHome h(server.url(), with_llm(enabled, false));
    expect_null(h.call("download_llm_model"));
    EXPECT_EQ(read_test_file(h.model_file()), kModel);
    EXPECT_TRUE(h.flags().llm_model_downloaded);
    EXPECT_EQ(h.flags().llm_formatting_enabled, enabled);
    EXPECT_EQ(h.listener_calls.load(), 2);  // the save, then once more after the server
    if (enabled) {
      // The start is reported through the channel, so the test waits for the state instead of
      // reading it at once.
      EXPECT_EQ(h.states.receive_for(std::chrono::seconds(10)), llm_server::LlmServerState::Starting);
    } else {
      EXPECT_EQ(h.llm->control().state(), llm_server::LlmServerState::Stopped);
      EXPECT_EQ(h.launcher.calls.load(), 0);
    }
    const auto events = h.progress();
    ASSERT_FALSE(events.empty());
    // The last event must report completion, {"downloaded":300000,"total":300000}, with the keys
    // in that order.
    EXPECT_EQ(events.back().dump(),
              R"({"downloaded":)" + std::to_string(kModel.size()) + R"(,"total":)" + std::to_string(kModel.size()) + "}");
    EXPECT_EQ(events.front()["total"], kModel.size());
    // The busy flag must be given back at the end, or every later download would answer "busy".
    EXPECT_FALSE(h.llm->download_busy.load());
  }
}

TEST(LlmCommands, DownloadFailuresAnswerTheirCodesAndLeaveTheFlag) {
  struct Case {
    const char* name;
    std::function<void(LlmHome&)> prepare;
    const char* code;
    bool file_kept;
  };
  // file_kept shows how far the job got. "busy" is decided before anything is fetched, so there is
  // no file. The save comes after the model is in place, so a failed save leaves the file on disk
  // while the flag stays false.
  const Case cases[] = {
      {"another download runs", [](LlmHome& h) { h.llm->download_busy.store(true); }, "busy", false},
      {"settings cannot be saved", [](LlmHome& h) { std::filesystem::remove_all(h.settings_dir); }, "settings",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawHttpServer server(serve_model);
    LlmHome h(server.url(), with_llm(true, false));
    // Runs after the home is built, since both steps act on things that it creates: the runtime's
    // busy flag and the settings directory.
    c.prepare(h);
    LogCapture log;
    expect_code(h.call("download_llm_model"), c.code);
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_FALSE(h.flags().llm_model_downloaded);
    EXPECT_EQ(std::filesystem::exists(h.model_file()), c.file_kept);
    EXPECT_EQ(h.llm->control().state(), llm_server::LlmServerState::Stopped);
    EXPECT_EQ(h.listener_calls.load(), 0);
  }
  // An HTTP error is a third kind of failure, with the code "status" and the number in the log
  // line.
  RawHttpServer missing([](const std::string&) { return RawHttpServer::Reply{"HTTP/1.1 404 Not Found\r\n", ""}; });
  LlmHome h(missing.url());
  LogCapture log;
  expect_code(h.call("download_llm_model"), "status");
  EXPECT_EQ(log.lines(), std::vector<std::string>{"モデルの取得に失敗しました（HTTP 404）"});
}

TEST(LlmCommands, ASecondDownloadIsBusyAndACancelEndsTheFirst) {
  RawHttpServer server([](const std::string& head) {
    auto reply = serve_model(head);
    reply.chunk_delay = std::chrono::milliseconds(5);  // about 1.5 s for the whole model
    return reply;
  });
  LlmHome h(server.url());
  auto first = std::make_shared<parlowen::testing::FakeResponder>();
  // Dispatched without waiting for the answer, so that the test can send the second download and
  // the cancel while this one runs.
  ASSERT_TRUE(dispatch_app_command(h.app, "download_llm_model", json::object(), first));
  while (!h.llm->download_busy.load() && first->count() == 0) std::this_thread::yield();
  // The loop above ends when the download is marked busy or when it has already answered. An early
  // answer would make the rest meaningless, so it stops the test and prints what came back.
  ASSERT_EQ(first->count(), 0u) << first->wait()->value.dump();

  expect_code(h.call("download_llm_model"), "busy");
  expect_null(h.call("cancel_llm_model_download"));
  const auto answer = first->wait(std::chrono::seconds(20));
  ASSERT_TRUE(answer.has_value());
  expect_code(*answer, "cancelled");
  // The cancelled job removes its partial file as well, and its flag stays unset.
  EXPECT_FALSE(std::filesystem::exists(h.dir / "llm" / "model.part"));
  EXPECT_FALSE(std::filesystem::exists(h.model_file()));
  EXPECT_FALSE(h.flags().llm_model_downloaded);
}

// The cancel request is a flag on the runtime. Setting it with no download running could end the
// next one, so the command looks at download_busy first and answers null either way.
TEST(LlmCommands, CancelOnlyTouchesARunningDownload) {
  LlmHome h;
  expect_null(h.call("cancel_llm_model_download"));
  EXPECT_FALSE(h.llm->download_cancel.load());  // the next download is not cancelled
  h.llm->download_busy.store(true);
  expect_null(h.call("cancel_llm_model_download"));
  EXPECT_TRUE(h.llm->download_cancel.load());
}

// Follows the order of a delete: refuse while a download runs, save the cleared flags, stop the
// server, remove the files. Each failing row shows what the steps before it have already done.
TEST(LlmCommands, DeleteClearsTheFlagsBeforeTheFilesAndAnswersTheirFate) {
  struct Case {
    const char* name;
    std::function<void(LlmHome&)> prepare;
    std::optional<std::string> code;
    bool flags_cleared;
    // 2 stands for one call from the save and one more from the job. A delete refused before or at
    // the save makes none.
    int listener_calls;
    llm_server::LlmServerState server;  // after the delete, from a running server
  };
  using enum llm_server::LlmServerState;
  // In the "storage" row model.gguf is a directory with a file inside, so removing it as a file
  // fails. The flags are cleared and the server is stopped even so: settings that call the model
  // absent are kept although something remains on disk. "busy" and "settings" end earlier and
  // leave the server running.
  const Case cases[] = {
      {"model present", [](LlmHome& h) { write_test_file(h.model_file(), kModel); }, std::nullopt, true, 2, Stopped},
      {"no model file", [](LlmHome&) {}, std::nullopt, true, 2, Stopped},
      {"model cannot be removed",
       [](LlmHome& h) { write_test_file(h.model_file() / "inside", "x"); }, "storage", true, 2, Stopped},
      {"a download runs", [](LlmHome& h) { h.llm->download_busy.store(true); }, "busy", false, 0, Running},
      {"settings cannot be saved",
       [](LlmHome& h) {
         write_test_file(h.model_file(), kModel);
         std::filesystem::remove_all(h.settings_dir);
       },
       "settings", false, 0, Running},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LlmHome h("http://127.0.0.1:9/model.gguf", with_llm(true, true));
    c.prepare(h);
    // Started after prepare, so each row begins the delete with a running server, and Stopped in
    // the table can come only from the command.
    start_server(h);
    write_test_file(h.dir / "llm" / "model.part", "partial");
    const auto answer = h.call("delete_llm_model");
    if (c.code)
      expect_code(answer, *c.code);
    else
      expect_null(answer);
    // Both flags start as true. Cleared means that both are false; in the other rows one flag
    // still set is enough to match.
    EXPECT_EQ(!h.flags().llm_model_downloaded && !h.flags().llm_formatting_enabled, c.flags_cleared);
    EXPECT_EQ(h.listener_calls.load(), c.listener_calls);
    EXPECT_EQ(h.llm->control().state(), c.server);
    if (!c.code) {
      EXPECT_FALSE(std::filesystem::exists(h.model_file()));
    }
    // A failed save must leave the model alone, because the settings still say that it is
    // downloaded.
    if (c.code == "settings") {
      EXPECT_TRUE(std::filesystem::exists(h.model_file()));
    }
  }
}

// The downloaded flag and the file are both set up beforehand, so the switch alone decides whether
// the server runs.
TEST(LlmCommands, TheSwitchStartsAndStopsTheServerOfADownloadedModel) {
  LlmHome h("http://127.0.0.1:9/model.gguf", with_llm(false, true));
  h.fake.records->put(h.settings);
  write_test_file(h.model_file(), kModel);
  h.launcher.push(FakeLauncher::run());
  expect_null(h.call("set_llm_formatting_enabled", {{"enabled", true}}));
  // The command answers before the server has changed state, so the test polls instead of checking
  // once. The same holds for the stop below.
  EXPECT_TRUE(server_reaches(h, llm_server::LlmServerState::Running));
  expect_null(h.call("set_llm_formatting_enabled", {{"enabled", false}}));
  EXPECT_TRUE(server_reaches(h, llm_server::LlmServerState::Stopped));
  EXPECT_FALSE(h.flags().llm_formatting_enabled);
  // Switching off must not launch anything, which leaves the count at the one start.
  EXPECT_EQ(h.launcher.calls.load(), 1);
}

TEST(LlmCommands, AJobThatEndsAbnormallyAnswersUnavailable) {
  // A settings store registered as absent makes both jobs throw.
  StoreHome h;
  h.fake.records->put<settings::SettingsStore>(nullptr);
  LlmHome llm_home;
  // h borrows the runtime of the second home, so the job finds a model to delete but no settings
  // store in its own records.
  h.fake.records->put(llm_home.llm);
  write_test_file(llm_home.model_file(), kModel);
  LogCapture log;
  expect_code(h.call("delete_llm_model"), "unavailable");
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.lines()[0].starts_with("部品の削除が異常終了しました: ")) << log.lines()[0];
  // The file survives because clearing the flags comes first: the job throws there and never gets
  // to the files.
  EXPECT_TRUE(std::filesystem::exists(llm_home.model_file()));
}

}  // namespace
}  // namespace parlowen::commands
