// The pill prompt commands and the re-paste.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/command_fixture.h"
#include "fakes/fake_prompt_actions.h"

namespace parlowen::commands {
namespace {

using ::testing::ElementsAre;
using nlohmann::json;
using parlowen::testing::CommandFixture;
using parlowen::testing::FakePromptActions;
using parlowen::testing::LogCapture;
using parlowen::testing::outcome;

struct Fixture : CommandFixture {
  std::shared_ptr<FakePromptActions> actions = std::make_shared<FakePromptActions>();
  void start_engine() {
    add_controller();
    fake.records->put<PromptActions>(actions);
  }
};

TEST(PromptCommands, WithoutAControllerDoNothing) {
  Fixture f;
  f.fake.records->put<PromptActions>(f.actions);
  LogCapture log;
  EXPECT_EQ(outcome(f.call("prompt_register", json{{"promptId", 1}})), "ok null");
  EXPECT_EQ(outcome(f.call("prompt_dismiss", json{{"promptId", 1}})), "ok null");
  EXPECT_EQ(outcome(f.call("prompt_hover", json{{"promptId", 1}, {"inside", true}})), "ok null");
  EXPECT_EQ(outcome(f.call("repaste_latest")), "ok \"failed\"");
  EXPECT_THAT(log.lines(), ElementsAre("入力の制御部が無いので、貼り直せません"));
  EXPECT_TRUE(f.actions->calls().empty());
}

TEST(PromptCommands, HandTheirWorkToTheController) {
  Fixture f;
  f.start_engine();
  EXPECT_EQ(outcome(f.call("prompt_register", json{{"promptId", 7}})), "ok null");
  EXPECT_EQ(outcome(f.call("prompt_dismiss", json{{"promptId", 8}})), "ok null");
  EXPECT_EQ(outcome(f.call("prompt_hover", json{{"promptId", 9}, {"inside", true}})), "ok null");
  EXPECT_EQ(outcome(f.call("prompt_hover", json{{"promptId", 18446744073709551615ull}, {"inside", false}})),
            "ok null");
  EXPECT_THAT(f.actions->calls(),
              ElementsAre("register 7", "dismiss 8", "hover 9 in", "hover 18446744073709551615 out"));

  const std::pair<PasteOutcome, const char*> outcomes[] = {
      {PasteOutcome::Pasted, "ok \"pasted\""},
      {PasteOutcome::WindowGone, "ok \"window-gone\""},
      {PasteOutcome::Failed, "ok \"failed\""},
      {PasteOutcome::NotAccepted, "ok \"not-accepted\""},
  };
  for (const auto& [value, answer] : outcomes) {
    f.actions->outcome = value;
    EXPECT_EQ(outcome(f.call("repaste_latest")), answer);
  }
}

TEST(PromptCommands, RefuseBadArgumentsBeforeAnyWork) {
  Fixture f;
  f.start_engine();
  for (const json& args : {json{{"promptId", -1}}, json{{"promptId", 1.5}}, json{{"promptId", "1"}},
                           json{{"promptId", 18446744073709551616.0}}}) {
    const auto answer = f.call("prompt_register", args);
    EXPECT_EQ(answer.value, "argument `promptId` of command prompt_register must be an unsigned 64-bit integer")
        << args;
  }
  EXPECT_EQ(f.call("prompt_hover", json{{"promptId", 1}, {"inside", "true"}}).value,
            "argument `inside` of command prompt_hover must be a boolean");
  EXPECT_TRUE(f.actions->calls().empty());
}

TEST(PromptCommands, AFaultInTheJobAnswersInternal) {
  struct Case {
    const char* command;
    json args;
    const char* line;
  };
  const Case cases[] = {
      {"prompt_register", json{{"promptId", 1}}, "登録案内の操作の待ちが途切れました: lock lost"},
      {"prompt_dismiss", json{{"promptId", 1}}, "登録案内の操作の待ちが途切れました: lock lost"},
      {"prompt_hover", json{{"promptId", 1}, {"inside", false}}, "登録案内のマウス位置の待ちが途切れました: lock lost"},
      {"repaste_latest", json::object(), "貼り直しの待ちが途切れました: lock lost"},
  };
  Fixture f;
  f.start_engine();
  f.actions->fault = "lock lost";
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_EQ(outcome(f.call(c.command, c.args)), "error \"internal\"") << c.command;
    EXPECT_THAT(log.lines(), ElementsAre(c.line));
  }
}

}  // namespace
}  // namespace parlowen::commands
