// The program's language-model start-up (app::init_llm_formatting) over the
// real server: the configuration, the decision to run the server, the state
// reports to the home screen, the restart after the server is killed, giving
// up after too many exits in the window, and no server left behind.
#include <gtest/gtest.h>

#include "app/startup.h"
#include "commands/store_home.h"
#include "llm_formatting/cleanup.h"
#include "llm_model/llm_runtime.h"
#include "llm_real/real_llm.h"

namespace parlowen::testing {
namespace {

using namespace std::chrono_literals;
using llm_server::LlmServerState;

settings::Settings with_llm(bool enabled, bool downloaded) {
  settings::Settings s;
  s.llm_formatting_enabled = enabled;
  s.llm_model_downloaded = downloaded;
  return s;
}

llm_model::SettingsSource settings_of(const StoreHome& h) {
  return [&h] {
    const auto s = h.settings->settings_snapshot();
    return llm_model::LlmSwitches{s.llm_formatting_enabled, s.llm_model_downloaded};
  };
}

std::size_t home_updates(const StoreHome& h) {
  std::size_t n = 0;
  for (const auto& e : h.fake.shell->events()) n += e.window == "main" && e.name == "home-updated" ? 1 : 0;
  return n;
}

TEST(InitLlmFormatting, AnUnreadableConfigurationMeansRulesOnly) {
  StoreHome h(with_llm(true, true));
  LogCapture log;
  EXPECT_EQ(app::init_llm_formatting(h.app, h.dir / "resources", h.dir / "data", h.home), nullptr);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.lines()[0].starts_with("LLM 整形の設定ファイルを読めません: ")) << log.lines()[0];
  EXPECT_TRUE(log.lines()[0].ends_with("。LLM 整形は使わず、ルール整形で動きます")) << log.lines()[0];
}

TEST(InitLlmFormatting, StartsNoServerUnlessSwitchedOnWithTheWholeModelPresent) {
  struct Case {
    bool enabled, downloaded;
    std::size_t model_bytes_missing;  // SIZE_MAX: no model file
  };
  for (const Case c : {Case{false, true, 0}, Case{true, false, 0}, Case{true, true, SIZE_MAX}, Case{true, true, 1}}) {
    SCOPED_TRACE(::testing::Message() << c.enabled << c.downloaded << c.model_bytes_missing);
    RealLlm llm;
    if (c.model_bytes_missing != SIZE_MAX)
      write_test_file(llm.model_file(), tiny_model_bytes().substr(c.model_bytes_missing));
    StoreHome h(with_llm(c.enabled, c.downloaded));
    const auto runtime = app::init_llm_formatting(h.app, llm.resources, llm.data, h.home);
    ASSERT_NE(runtime, nullptr);
    std::this_thread::sleep_for(200ms);  // a supervisor, had one been started, would be launching by now
    EXPECT_EQ(runtime->control().state(), LlmServerState::Stopped);
    EXPECT_EQ(runtime->llm_client_if_running(), nullptr);
    EXPECT_TRUE(llm.servers().empty());
    EXPECT_EQ(home_updates(h), 0u);
  }
}

TEST(InitLlmFormatting, KeepsTheServerRunningThroughKillsUntilTheFourthExitInTheWindow) {
  RealLlm llm;
  llm.place_model();
  StoreHome h(with_llm(true, true));
  LogCapture log;
  auto runtime = app::init_llm_formatting(h.app, llm.resources, llm.data, h.home);
  ASSERT_NE(runtime, nullptr);
  auto& control = runtime->control();

  std::string last_key;
  auto running_anew = [&] {
    const auto info = control.current_server_info();
    return control.state() == LlmServerState::Running && info && info->key != last_key && llm.servers().size() == 1;
  };
  ASSERT_TRUE(wait_until(running_anew)) << "state " << static_cast<int>(control.state());
  EXPECT_GE(home_updates(h), 2u);  // starting, running
  EXPECT_FALSE(h.home->llm_suspended.load());

  // The pipeline's client cleans up through the running server.
  const auto client = runtime->llm_client_if_running();
  ASSERT_NE(client, nullptr);
  auto counter = std::make_shared<llm_formatting::FailureCounter>(1);
  const auto result = llm_formatting::LlmFormatter(client, counter, runtime->generation_time_limit())
                          .format("玄関を、えーと、閉めてください");
  ASSERT_TRUE(result.has_value());
  EXPECT_NE(result->status, formatting::FormatStatus::Failed);
  EXPECT_EQ(counter->load(), 0u);

  // Three kills are restarted, each with a new key.
  for (int kill = 1; kill <= 3; ++kill) {
    SCOPED_TRACE(kill);
    last_key = control.current_server_info()->key;
    const auto pids = llm.servers();
    ASSERT_EQ(pids.size(), 1u);
    ASSERT_EQ(::kill(pids[0], SIGKILL), 0);
    ASSERT_TRUE(wait_until(running_anew)) << "state " << static_cast<int>(control.state());
  }
  EXPECT_FALSE(h.home->llm_suspended.load());

  // The fourth within ten minutes gives up and suspends the clean-up.
  last_key = control.current_server_info()->key;
  ASSERT_EQ(::kill(llm.servers().at(0), SIGKILL), 0);
  ASSERT_TRUE(wait_until([&] { return control.state() == LlmServerState::GaveUp; }));
  EXPECT_TRUE(h.home->llm_suspended.load());
  EXPECT_EQ(runtime->llm_client_if_running(), nullptr);
  EXPECT_TRUE(llm.no_server_left());
  const auto lines = log.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "llama-server が終了しました"), 4);
  EXPECT_EQ(lines.back(), "llama-server の再起動が上限（3 回）を超えたので、LLM 整形を一時的に無効にします");

  // Reconciling again (as switching the clean-up on does) starts afresh.
  llm_model::reconcile_llm_runtime(*runtime, settings_of(h));
  ASSERT_TRUE(wait_until(running_anew));
  EXPECT_FALSE(h.home->llm_suspended.load());

  // Switched off, and at the end of the runtime, no server is left.
  ASSERT_TRUE(h.settings->update_llm_formatting_enabled(false).has_value());
  llm_model::reconcile_llm_runtime(*runtime, settings_of(h));
  EXPECT_EQ(control.state(), LlmServerState::Stopped);
  EXPECT_TRUE(llm.no_server_left());
  ASSERT_TRUE(h.settings->update_llm_formatting_enabled(true).has_value());
  llm_model::reconcile_llm_runtime(*runtime, settings_of(h));
  ASSERT_TRUE(wait_until([&] { return !llm.servers().empty(); }));
  runtime.reset();
  EXPECT_TRUE(llm.no_server_left());
}

}  // namespace
}  // namespace parlowen::testing
