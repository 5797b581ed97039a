#include "llm_server/llm_supervisor.h"

#include <gtest/gtest.h>

#include "common/channel.h"
#include "common/exit_hooks.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_server_process.h"
#include "support/child_run.h"
#include "support/test_dir.h"

namespace parlowen::llm_server {
namespace {

using namespace std::chrono_literals;
using parlowen::testing::FakeClock;
using parlowen::testing::FakeLauncher;
using parlowen::testing::LogCapture;

// A control over a fake launcher and a fake clock; the states it reports are
// queued so the test can wait for the supervisor thread.
struct Harness {
  Harness()
      : clock(std::make_shared<FakeClock>()),
        control(launcher.launcher(), [this](LlmServerState s) { states.send(s); }, clock) {}

  // Waits (bounded) for the next reported state.
  LlmServerState next_state() {
    auto s = states.receive_for(10s);
    if (!s) ADD_FAILURE() << "no state reported";
    return s.value_or(LlmServerState::Stopped);
  }

  // Starts the supervisor with a server that runs until it is killed, and
  // waits until it runs; answers the count of its kills.
  std::shared_ptr<std::atomic<int>> start_a_running_server() {
    auto kills = std::make_shared<std::atomic<int>>(0);
    launcher.push(FakeLauncher::run({}, kills));
    control.start_llm_supervisor();
    EXPECT_EQ(next_state(), LlmServerState::Starting);
    EXPECT_EQ(next_state(), LlmServerState::Running);
    return kills;
  }

  FakeLauncher launcher;
  std::shared_ptr<FakeClock> clock;
  Channel<LlmServerState> states;
  LlmServerControl control;
};

TEST(LlmSupervisor, GivesUpAtTheFourthFailureWithinTheWindowUntilStartedAgain) {
  LogCapture log;
  Harness h;
  // A start, a crash after running 10 s, then three failed starts.
  auto kills = std::make_shared<std::atomic<int>>(0);
  const SteadyTime crash_at = h.clock->now() + 10s;
  h.launcher.push(FakeLauncher::run([&] { return h.clock->now() < crash_at; }, kills));
  for (int i = 0; i < 3; ++i) h.launcher.push(FakeLauncher::fail("x"));

  h.control.start_llm_supervisor();
  EXPECT_EQ(h.next_state(), LlmServerState::Starting);
  EXPECT_EQ(h.next_state(), LlmServerState::Running);
  EXPECT_EQ(h.next_state(), LlmServerState::Starting);
  EXPECT_EQ(h.next_state(), LlmServerState::GaveUp);
  EXPECT_EQ(h.launcher.calls.load(), 4);
  EXPECT_EQ(kills->load(), 1);
  EXPECT_FALSE(h.control.current_server_info().has_value());

  const auto lines = log.lines();
  const std::vector<std::string> want = {
      "llama-server が終了しました",
      "llama-server を起動できませんでした: x",
      "llama-server を起動できませんでした: x",
      "llama-server を起動できませんでした: x",
      "llama-server の再起動が上限（3 回）を超えたので、LLM 整形を一時的に無効にします",
  };
  EXPECT_EQ(lines, want);

  // Starting again after giving up: a fresh supervisor with an empty history.
  h.control.start_llm_supervisor();
  EXPECT_EQ(h.next_state(), LlmServerState::Starting);
  h.control.stop_llm_server();
  EXPECT_EQ(h.next_state(), LlmServerState::Stopped);
}

TEST(LlmSupervisor, CrashesFurtherApartThanTheWindowNeverGiveUp) {
  Harness h;
  for (int i = 0; i < 6; ++i) {
    h.launcher.push([&h] {
      const SteadyTime crash_at = h.clock->now() + 700s;
      return FakeLauncher::run([&h, crash_at] { return h.clock->now() < crash_at; })();
    });
  }
  h.control.start_llm_supervisor();
  EXPECT_EQ(h.next_state(), LlmServerState::Starting);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(h.next_state(), LlmServerState::Running);
    EXPECT_EQ(h.next_state(), LlmServerState::Starting);
  }
  h.control.stop_llm_server();  // the seventh launch waits for the stop flag
  EXPECT_EQ(h.next_state(), LlmServerState::Stopped);
  EXPECT_GE(h.launcher.calls.load(), 6);  // a seventh launch only if it began before the stop
}

TEST(LlmSupervisor, PublishesTheServerOnlyWhileRunningAndStartsOnce) {
  Harness h;
  const auto kills = h.start_a_running_server();
  EXPECT_EQ(h.control.current_server_info(), (ServerInfo{"k", "/run/llama.sock"}));

  h.control.start_llm_supervisor();  // already running: nothing changes
  EXPECT_EQ(h.launcher.calls.load(), 1);

  h.control.stop_llm_server();
  EXPECT_EQ(h.next_state(), LlmServerState::Stopped);
  EXPECT_EQ(kills->load(), 1);
  EXPECT_FALSE(h.control.current_server_info().has_value());

  h.control.stop_llm_server();  // an unchanged state reports nothing
  EXPECT_FALSE(h.states.try_receive().has_value());
}

TEST(LlmSupervisor, StopDuringALaunchEndsItWithoutALogLine) {
  LogCapture log;
  Harness h;  // nothing queued: the launch waits for the stop flag
  h.control.start_llm_supervisor();
  EXPECT_EQ(h.next_state(), LlmServerState::Starting);
  h.control.stop_llm_server();
  EXPECT_EQ(h.next_state(), LlmServerState::Stopped);
  EXPECT_EQ(h.control.state(), LlmServerState::Stopped);
  EXPECT_TRUE(log.lines().empty());
}

// The program's planned exit (quit, a termination signal) ends the server
// before the process ends, quietly, and nothing starts after it. The exit
// hooks run once per process, so the exit happens in a child (its failures
// show above the parent's).
TEST(LlmSupervisor, APlannedExitEndsTheServerAndStartsNothingMore) {
  const auto code = parlowen::testing::exit_code_in_child(
      [] {
        LogCapture log;
        Harness h;
        const auto kills = h.start_a_running_server();

        run_exit_hooks();
        EXPECT_EQ(kills->load(), 1);
        EXPECT_EQ(h.control.state(), LlmServerState::Stopped);
        EXPECT_FALSE(h.states.try_receive().has_value());  // no window is left to tell
        // Only a supervisor thread launches; none starts, so no launch can follow.
        EXPECT_FALSE(h.control.start_llm_supervisor()) << "a supervisor started after the exit";
        EXPECT_EQ(h.control.state(), LlmServerState::Stopped);
        EXPECT_EQ(h.launcher.calls.load(), 1);
        EXPECT_TRUE(log.lines().empty());
        return ::testing::Test::HasFailure() ? 1 : 0;
      },
      20s);
  EXPECT_EQ(code, 0) << "1: a check failed in the child (above); no code: it hung or crashed";
}

}  // namespace
}  // namespace parlowen::llm_server
