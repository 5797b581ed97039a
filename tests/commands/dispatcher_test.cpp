// Dispatching page calls: names, inline and task commands, answers, blocking
// jobs and the program's inline commands.
#include "commands/dispatcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/app_fixture.h"
#include "app/restart.h"
#include "commands/error_codes.h"
#include "controller/controller.h"
#include "fakes/fake_responder.h"
#include "support/test_dir.h"

namespace parlowen::commands {
namespace {

using ::testing::ElementsAre;
using nlohmann::json;
using parlowen::testing::FakeApp;
using parlowen::testing::FakeResponder;
using parlowen::testing::LogCapture;
using parlowen::testing::TempDir;

struct Fixture {
  FakeApp fake;
  std::shared_ptr<Runtime> runtime = std::make_shared<Runtime>(2, 2);
  app::AppHandle app = fake.handle(runtime);
  // A finished task may still hold its call, and with it the runtime: joined
  // here, the runtime is never released on one of its own threads.
  ~Fixture() { runtime->shutdown(); }

  // Dispatches over `table` and waits for the answer.
  std::optional<FakeResponder::Answer> call(std::span<const CommandSpec> table, std::string_view name,
                                            json args = json::object()) {
    auto responder = std::make_shared<FakeResponder>();
    if (!dispatch_command(table, app, name, std::move(args), responder)) return std::nullopt;
    auto answer = responder->wait();
    EXPECT_TRUE(answer.has_value()) << "no answer from " << name;
    return answer;
  }
  std::optional<FakeResponder::Answer> call_app(std::string_view name, json args = json::object()) {
    return call(app_command_table(), name, std::move(args));
  }
};

std::thread::id g_ran_on;
// A lock like the controller's that the test holds, and the end of a long
// download that the test decides.
std::mutex g_controller_lock;
std::atomic<bool> g_download_may_end{false};

const CommandSpec kTestTable[] = {
    {"where_inline", CommandKind::Inline, [](Call& call) {
       g_ran_on = std::this_thread::get_id();
       call.reply->ok(nullptr);
     }},
    {"where_task", CommandKind::Task, [](Call& call) {
       g_ran_on = std::this_thread::get_id();
       call.reply->ok(json::object());
     }},
    {"answers_twice", CommandKind::Task, [](Call& call) {
       call.reply->ok(1);
       call.reply->ok(2);
       call.reply->error("late");
     }},
    {"never_answers", CommandKind::Task, [](Call&) {}},
    {"throws_inline", CommandKind::Inline, [](Call&) { throw std::runtime_error("boom"); }},
    {"blocking", CommandKind::Task, [](Call& call) {
       const auto fail = call.in.boolean("fail");
       if (!call.in.ok()) return call.fail_inputs();
       const auto caller = std::this_thread::get_id();
       const auto result = await_blocking(*call.app.runtime, [&]() -> int {
         if (*fail) throw std::runtime_error("device vanished");
         return std::this_thread::get_id() == caller ? 0 : 42;
       });
       if (!result) {
         log_fmt("テストの処理が中断されました: {}", result.error().text);
         return call.reply->error("unavailable");
       }
       call.reply->ok(*result);
     }},
    {"long_download", CommandKind::Task, [](Call& call) {
       const auto done = await_blocking(*call.app.runtime, [] { g_download_may_end.wait(false); });
       call.reply->ok(done.has_value());
     }},
    {"waits_for_lock", CommandKind::Task, [](Call& call) {
       const auto done = await_blocking(*call.app.runtime, [] { std::lock_guard lock(g_controller_lock); });
       call.reply->ok(done.has_value());
     }},
};

TEST(Dispatch, NamesMatchExactly) {
  Fixture f;
  for (const std::string_view name : {"where_task ", "Where_task", "WHERE_TASK", "", "where"}) {
    SCOPED_TRACE(name);
    auto responder = std::make_shared<FakeResponder>();
    EXPECT_FALSE(dispatch_command(kTestTable, f.app, name, json::object(), responder));
    EXPECT_EQ(responder->count(), 0u);
  }
}

TEST(Dispatch, InlineRunsOnTheCallerAndTasksOnThePool) {
  Fixture f;
  const auto inline_answer = f.call(kTestTable, "where_inline");
  EXPECT_EQ(g_ran_on, std::this_thread::get_id());
  EXPECT_TRUE(inline_answer->ok);
  EXPECT_EQ(inline_answer->value, nullptr);  // no value: null, not {}

  const auto task_answer = f.call(kTestTable, "where_task");
  EXPECT_NE(g_ran_on, std::this_thread::get_id());
  EXPECT_EQ(task_answer->value, json::object());
}

TEST(Dispatch, EveryCallGetsExactlyOneAnswer) {
  Fixture f;
  auto twice = std::make_shared<FakeResponder>();
  ASSERT_TRUE(dispatch_command(kTestTable, f.app, "answers_twice", json::object(), twice));
  ASSERT_TRUE(twice->wait().has_value());
  f.runtime->shutdown();
  EXPECT_EQ(twice->count(), 1u);
  EXPECT_EQ(twice->wait()->value, 1);

  Fixture g;
  LogCapture log;
  for (const std::string_view name : {"never_answers", "throws_inline"}) {
    SCOPED_TRACE(name);
    const auto answer = g.call(kTestTable, name);
    EXPECT_FALSE(answer->ok);
    EXPECT_TRUE(answer->value.get<std::string>().starts_with("no answer")) << answer->value;
  }
  EXPECT_TRUE(log.contains("タスクが異常終了しました: boom"));
}

TEST(Dispatch, BlockingJobsRunOnTheBlockingPoolAndFaultsGiveTheFallbackCode) {
  Fixture f;
  EXPECT_EQ(f.call(kTestTable, "blocking", json{{"fail", false}})->value, 42);

  LogCapture log;
  const auto failed = f.call(kTestTable, "blocking", json{{"fail", true}});
  EXPECT_FALSE(failed->ok);
  EXPECT_EQ(failed->value, "unavailable");
  EXPECT_THAT(log.lines(), ElementsAre("テストの処理が中断されました: device vanished"));

  const auto bad_argument = f.call(kTestTable, "blocking", json{{"fail", "yes"}});
  EXPECT_FALSE(bad_argument->ok);
  EXPECT_EQ(bad_argument->value, "argument `fail` of command blocking must be a boolean");
}

TEST(Dispatch, CommandsWaitingForALockLeaveRoomForOthersWhileADownloadRuns) {
  Fixture f;  // two standing threads per pool
  std::unique_lock held(g_controller_lock);
  auto download = std::make_shared<FakeResponder>();
  ASSERT_TRUE(dispatch_command(kTestTable, f.app, "long_download", json::object(), download));
  std::vector<std::shared_ptr<FakeResponder>> waiting;
  for (int i = 0; i < 12; ++i) {
    waiting.push_back(std::make_shared<FakeResponder>());
    ASSERT_TRUE(dispatch_command(kTestTable, f.app, "waits_for_lock", json::object(), waiting.back()));
  }
  EXPECT_TRUE(f.call(kTestTable, "where_task")->ok);  // answered while all of them wait

  held.unlock();
  for (const auto& w : waiting) EXPECT_EQ(w->wait().value_or(FakeResponder::Answer{}).value, true);
  EXPECT_EQ(download->count(), 0u);
  g_download_may_end = true;
  g_download_may_end.notify_all();
  EXPECT_EQ(download->wait().value_or(FakeResponder::Answer{}).value, true);
}

TEST(AppCommands, VersionAndNoticesPath) {
  Fixture f;
  const auto version = f.call_app("app_version");
  EXPECT_TRUE(version->ok);
  EXPECT_EQ(version->value, "1.2.3-beta.1+7");

  TempDir dir;
  parlowen::testing::write_test_file(dir / "licenses/THIRD_PARTY_NOTICES.txt", "n");
  f.fake.shell->resources = dir.path();
  EXPECT_EQ(f.call_app("third_party_notices_path")->value, (dir / "licenses/THIRD_PARTY_NOTICES.txt").string());
  EXPECT_EQ(f.call_app("open_third_party_notices")->value, nullptr);
  const auto help = f.call_app("speech_models_help")->value;
  EXPECT_EQ(help["modelsFolder"], (dir / "models").string());
  EXPECT_EQ(help["recorded"], false);
  EXPECT_TRUE(help["fetchCommand"].get<std::string>().ends_with("parlowen-fetch-models")) << help.dump();
  EXPECT_FALSE(help["startCommand"].get<std::string>().empty()) << help.dump();
  EXPECT_EQ(help["placed"], false);
  EXPECT_EQ(help["problem"], nullptr);
  // The reason the models' latest check stopped at, as the check wrote it.
  const auto last = std::make_shared<app::LastModelCheck>();
  last->set(model_files::ModelCheckError{
      model_files::ModelCheckError::Kind::FileMissing, "models/asr/tokens.txt", {}, {}, {}});
  f.fake.records->put(last);
  EXPECT_EQ(f.call_app("speech_models_help")->value["problem"],
            nlohmann::json({{"file", "models/asr/tokens.txt"}, {"text", "models/asr/tokens.txt が見つかりません"}}));

  LogCapture log;
  f.fake.shell->resources = dir / "elsewhere";
  const auto missing = f.call_app("open_third_party_notices");
  EXPECT_FALSE(missing->ok);
  EXPECT_EQ(missing->value, "missing");
  EXPECT_EQ(f.call_app("third_party_notices_path")->value, "missing");
  EXPECT_EQ(f.call_app("open_microphone_settings")->value, nullptr);
  f.fake.opener->missing_programs = {"gnome-control-center", "pavucontrol"};
  EXPECT_EQ(f.call_app("open_microphone_settings")->value, "open");
}

TEST(AppCommands, StopRecordingNeedsItsArgumentThenTheController) {
  Fixture f;
  const auto no_controller = f.call_app("stop_recording", json{{"recordingId", 3}});
  EXPECT_FALSE(no_controller->ok);
  EXPECT_EQ(no_controller->value, "command stop_recording needs `controller`, which the program has not set up");

  const auto bad_id = f.call_app("stop_recording", json{{"recordingId", -3}});
  EXPECT_EQ(bad_id->value,
            "argument `recordingId` of command stop_recording must be an unsigned 64-bit integer");
}

TEST(ErrorCodes, DictionaryErrorsAreLoggedAndMapped) {
  struct Case {
    dictionary::DictionaryError error;
    const char* code;
  };
  const Case cases[] = {
      {dictionary::DictionaryError::invalid(), "invalid"},
      {dictionary::DictionaryError::not_found(), "not-found"},
      {dictionary::DictionaryError::unreadable(), "unreadable"},
      {dictionary::DictionaryError::store("disk I/O error"), "dictionary"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    LogCapture log;
    EXPECT_EQ(dictionary_error_code(c.error), c.code);
    EXPECT_THAT(log.lines(), ElementsAre(dictionary::display_text(c.error)));
  }
  LogCapture log;
  EXPECT_EQ(history_error_code({"履歴を操作できません: locked"}), "history");
  EXPECT_EQ(settings_error_code({settings::SettingsErrorKind::ReadWrite, "disk full"}), "settings");
  EXPECT_THAT(log.lines(),
              ElementsAre("履歴を操作できません: locked", "設定ファイルを読み書きできません: disk full"));
}

}  // namespace
}  // namespace parlowen::commands
