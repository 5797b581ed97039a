// get_home and startup_status.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/startup_cell.h"
#include "commands/command_fixture.h"
#include "support/controller_access.h"

namespace parlowen::commands {
namespace {

using nlohmann::json;
using parlowen::testing::CommandFixture;
using parlowen::testing::LogCapture;
using parlowen::testing::outcome;

// The field order is part of the contract: live_flags and the case table below both fill this
// struct by position. {false, true, false, false} therefore means recording and nothing else, and
// reordering the fields would silently change every row.
struct LiveFlags {
  bool paused, recording, preparing, can_repaste;
};

// Reads the four keys out of a get_home answer. An error answer carries a string instead of an
// object, so callers assert answer.ok before they come here.
LiveFlags live_flags(const parlowen::testing::FakeResponder::Answer& a) {
  return {a.value["hotkeyPaused"].get<bool>(), a.value["recording"].get<bool>(), a.value["preparing"].get<bool>(),
          a.value["canRepaste"].get<bool>()};
}

TEST(GetHome, WithoutEngineRecordsTheLiveFlagsAreFalse) {
  CommandFixture f;
  f.history->latest = nlohmann::ordered_json{{"id", 4}};
  const auto answer = f.call("get_home");
  ASSERT_TRUE(answer.ok) << outcome(answer);
  const LiveFlags flags = live_flags(answer);
  EXPECT_FALSE(flags.paused || flags.recording || flags.preparing || flags.can_repaste);
  EXPECT_EQ(answer.value["latest"]["id"], 4);
  // Pins the key order of the answer. A sorted object would begin with canRepaste, so this holds
  // only while the keys keep the order in which they were inserted.
  EXPECT_EQ(answer.value.begin().key(), "firstRun");
}

// Each row changes one thing against "idle", except the last, which is both paused and not ready.
// A recording or a waiting job turns canRepaste off, while a pause and a loading engine leave it
// on.
TEST(GetHome, FillsTheLiveFlagsFromTheHotkeyAndTheController) {
  struct Case {
    const char* name;
    bool paused, recording, job_waiting, engine_ready;
    LiveFlags want;
  };
  const Case cases[] = {
      {"idle", false, false, false, true, {false, false, false, true}},
      {"recording", false, true, false, true, {false, true, false, false}},
      {"waiting to paste", false, false, true, true, {false, false, false, false}},
      {"paused while loading", true, false, false, false, {true, false, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandFixture f;
    auto shortcuts = f.add_hotkey();
    if (c.paused) {
      ASSERT_EQ(hotkey::apply_hotkey_paused(*f.hotkey_state, *shortcuts, true, {}), hotkey::PauseResult::Done);
    }
    auto controller = f.add_controller(c.engine_ready);
    CommandFixture::set_recording(*controller, c.recording);
    // An empty job placed straight into the controller's state is enough: the queue being
    // non-empty is the sole difference from "idle", and it turns canRepaste from true to false.
    if (c.job_waiting) controller::ControllerTestAccess::state(*controller).jobs.emplace_back();
    const auto answer = f.call("get_home");
    ASSERT_TRUE(answer.ok) << outcome(answer);
    const LiveFlags got = live_flags(answer);
    EXPECT_EQ(got.paused, c.want.paused);
    EXPECT_EQ(got.recording, c.want.recording);
    EXPECT_EQ(got.preparing, c.want.preparing);
    EXPECT_EQ(got.can_repaste, c.want.can_repaste);
  }
}

// The detailed text goes to the log, and the caller gets just the code "history".
TEST(GetHome, AnUnreadableHistoryAnswersHistory) {
  CommandFixture f;
  f.history->failure = home::HistoryFailure{"履歴を操作できません: database is locked"};
  LogCapture log;
  const auto answer = f.call("get_home");
  EXPECT_EQ(outcome(answer), "error \"history\"");
  EXPECT_THAT(log.lines(), ::testing::ElementsAre("履歴を操作できません: database is locked"));
}

TEST(StartupStatus, AnswersOnceTheStartHasAnOutcomeAndThenAlwaysTheSame) {
  CommandFixture f;
  EXPECT_EQ(f.call("startup_status").value,
            "command startup_status needs `cell`, which the program has not set up");

  auto cell = std::make_shared<app::StartupCell>();
  f.fake.records->put(cell);
  auto waiting = std::make_shared<parlowen::testing::FakeResponder>();
  // Dispatched with its own responder instead of f.call, because no outcome exists yet and the
  // answer can arrive only after publish below.
  ASSERT_TRUE(dispatch_app_command(f.app, "startup_status", json::object(), waiting));
  cell->publish(false);
  const auto first = waiting->wait();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(outcome(*first), "ok {\"ok\":false}");
  // The published outcome is kept and not used up by the first reader, so later calls answer at
  // once with the same value.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(outcome(f.call("startup_status")), "ok {\"ok\":false}");
}

}  // namespace
}  // namespace parlowen::commands
