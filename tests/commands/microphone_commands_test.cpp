// set_microphone and test_microphone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <filesystem>
#include <functional>
#include <utility>

#include "commands/command_fixture.h"

namespace parlowen::commands {
namespace {

using ::testing::ElementsAre;
using nlohmann::json;
using parlowen::testing::CommandFixture;
using parlowen::testing::FakeResponder;
using parlowen::testing::LogCapture;
using parlowen::testing::outcome;

TEST(SetMicrophone, StoresTheNameOrTheDefault) {
  settings::Settings initial;
  initial.microphone_name = "Old";
  CommandFixture f(initial);
  EXPECT_EQ(outcome(f.call("set_microphone", json{{"name", "Not connected"}})), "ok null");
  EXPECT_EQ(f.store->settings_snapshot().microphone_name, "Not connected");

  for (const json& args : {json{{"name", nullptr}}, json::object()}) {
    EXPECT_EQ(outcome(f.call("set_microphone", args)), "ok null") << args;
    EXPECT_EQ(f.store->settings_snapshot().microphone_name, std::nullopt);
  }
  EXPECT_EQ(f.call("set_microphone", json{{"name", 3}}).value,
            "argument `name` of command set_microphone must be a string or null");
  EXPECT_EQ(f.store->settings_snapshot().microphone_name, std::nullopt);

  // The same value again writes nothing; a failed save answers "settings".
  CommandFixture g;
  EXPECT_EQ(outcome(g.call("set_microphone", json{{"name", nullptr}})), "ok null");
  EXPECT_FALSE(std::filesystem::exists(g.settings_file()));
  parlowen::testing::write_test_file(g.dir / "blocker", "x");
  g.use_store({}, g.dir / "blocker" / "settings.json");
  LogCapture log;
  EXPECT_EQ(outcome(g.call("set_microphone", json{{"name", "USB"}})), "error \"settings\"");
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST(TestMicrophone, AnswersTheLevelsOfTheConfiguredDevice) {
  settings::Settings initial;
  initial.microphone_name = "USB";
  CommandFixture f(initial);
  f.audio->test_result = audio::MicrophoneTestResult{{0.0f, 0.5f, 1.0f}, false};
  EXPECT_EQ(outcome(f.call("test_microphone")), "ok {\"levels\":[0.0,0.5,1.0],\"silent\":false}");
  EXPECT_THAT(f.audio->tested_names, ElementsAre(std::optional<std::string>("USB")));
  EXPECT_FALSE(f.mic_test->running.load());
}

TEST(TestMicrophone, FailuresAnswerTheirCodeAndFreeTheTest) {
  struct Case {
    const char* name;
    std::expected<audio::MicrophoneTestResult, audio::RecorderError> result;
    std::optional<std::string> fault;
    const char* answer;
    const char* line;
  };
  const Case cases[] = {
      {"no device", std::unexpected(audio::RecorderError::no_input_device()), std::nullopt, "error \"no-device\"",
       "入力デバイス（マイク）がありません"},
      {"cannot open", std::unexpected(audio::RecorderError::open_failed("busy device")), std::nullopt,
       "error \"open\"", "マイクを開けません: busy device"},
      {"job fault", audio::MicrophoneTestResult{}, "capture thread lost", "error \"open\"",
       "マイクのテストが異常終了しました: capture thread lost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandFixture f;
    f.audio->test_result = c.result;
    f.audio->test_fault = c.fault;
    LogCapture log;
    EXPECT_EQ(outcome(f.call("test_microphone")), c.answer);
    EXPECT_THAT(log.lines(), ElementsAre(c.line));
    EXPECT_FALSE(f.mic_test->running.load());
  }
}

// A fault whose text, read by the command's job runner after the job's own
// guard gave the test flag back, starts a second test first.
struct FaultThatStartsATest : std::exception {
  explicit FaultThatStartsATest(std::function<void()> f) : on_read(std::move(f)) {}
  const char* what() const noexcept override {
    if (on_read) std::exchange(on_read, nullptr)();
    return "capture thread lost";
  }
  mutable std::function<void()> on_read;
};

TEST(TestMicrophone, AFaultyTestLeavesTheFlagToTheTestThatFollowedIt) {
  CommandFixture f;
  auto second = std::make_shared<FakeResponder>();
  std::atomic<int> started{0};
  f.audio->test_action = [&] {
    if (started++ > 0) return;
    throw FaultThatStartsATest([&] {
      f.audio->hold_test = true;
      EXPECT_TRUE(dispatch_app_command(f.app, "test_microphone", json::object(), second));
      f.audio->wait_tests(2);
    });
  };
  LogCapture log;
  EXPECT_EQ(outcome(f.call("test_microphone")), "error \"open\"");
  EXPECT_TRUE(f.mic_test->running.load()) << "the second test runs and holds the flag";
  EXPECT_EQ(outcome(f.call("test_microphone")), "error \"busy\"");
  f.audio->release();
  const auto answer = second->wait();
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->ok) << outcome(*answer);
  EXPECT_FALSE(f.mic_test->running.load());
}

TEST(TestMicrophone, IsRefusedDuringARecordingAndDuringAnotherTest) {
  CommandFixture f;
  auto controller = f.add_controller();
  CommandFixture::set_recording(*controller, true);
  EXPECT_EQ(outcome(f.call("test_microphone")), "error \"busy\"");
  EXPECT_FALSE(f.mic_test->running.load());
  EXPECT_TRUE(f.audio->tested_names.empty());
  CommandFixture::set_recording(*controller, false);

  f.audio->hold_test = true;
  auto first = std::make_shared<FakeResponder>();
  ASSERT_TRUE(dispatch_app_command(f.app, "test_microphone", json::object(), first));
  f.audio->wait_entered();
  EXPECT_EQ(outcome(f.call("test_microphone")), "error \"busy\"");
  f.audio->release();
  const auto answer = first->wait();
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->ok) << outcome(*answer);
  EXPECT_TRUE(f.call("test_microphone").ok);  // a later test runs normally

  f.fake.records = std::make_shared<app::Records>();
  f.app = f.fake.handle(f.runtime);
  f.fake.records->put(f.home);
  EXPECT_EQ(f.call("test_microphone").value,
            "command test_microphone needs `test`, which the program has not set up");
}

}  // namespace
}  // namespace parlowen::commands
