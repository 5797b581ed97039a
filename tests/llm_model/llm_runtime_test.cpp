#include "llm_model/llm_runtime.h"

#include <gtest/gtest.h>

#include "common/channel.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_disk_space_probe.h"
#include "fakes/fake_server_process.h"
#include "support/test_dir.h"

namespace parlowen::llm_model {
namespace {

using parlowen::testing::FakeLauncher;
using parlowen::testing::TempDir;
using parlowen::testing::write_test_file;

LlmConfig config_with_bytes(std::uint64_t bytes) {
  LlmConfig c;
  c.model = ModelSource{"model.gguf", "http://127.0.0.1:9/m", "00", bytes};
  c.generation_timeout_seconds = 30;
  return c;
}

TEST(LlmModelPresent, WantsARegularFileOfExactlyTheConfiguredSize) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& llm)> make;
    bool present;
  };
  const Case cases[] = {
      {"missing", [](const auto&) {}, false},
      {"exact size", [](const auto& llm) { write_test_file(llm / "model.gguf", "12345"); }, true},
      {"one byte short", [](const auto& llm) { write_test_file(llm / "model.gguf", "1234"); }, false},
      {"a folder", [](const auto& llm) { std::filesystem::create_directories(llm / "model.gguf"); }, false},
      {"a link to the file",
       [](const auto& llm) {
         write_test_file(llm / "elsewhere", "12345");
         std::filesystem::create_symlink(llm / "elsewhere", llm / "model.gguf");
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir data;
    std::filesystem::create_directories(data / "llm");
    c.make(data / "llm");
    EXPECT_EQ(llm_model_present(data.path(), config_with_bytes(5)), c.present);
  }
}

TEST(ReconcileLlmRuntime, RunsTheServerOnlyWhenEnabledDownloadedAndPresent) {
  struct Case {
    bool enabled, downloaded, present, starts;
  };
  constexpr Case cases[] = {
      {true, true, true, true},    {false, true, true, false}, {true, false, true, false},
      {true, true, false, false},  {false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.enabled << c.downloaded << c.present);
    TempDir data;
    if (c.present) write_test_file(data / "llm" / "model.gguf", "12345");
    FakeLauncher launcher;
    auto kills = std::make_shared<std::atomic<int>>(0);
    launcher.push(FakeLauncher::run({}, kills));
    Channel<llm_server::LlmServerState> states;
    auto control = std::make_shared<llm_server::LlmServerControl>(
        launcher.launcher(), [&](llm_server::LlmServerState s) { states.send(s); },
        std::make_shared<parlowen::testing::FakeClock>());
    LlmRuntime runtime(config_with_bytes(5), data.path(), control, std::make_shared<testing::FakeDiskSpaceProbe>());

    reconcile_llm_runtime(runtime, [&] { return LlmSwitches{c.enabled, c.downloaded}; });
    if (c.starts) {
      EXPECT_EQ(states.receive_for(std::chrono::seconds(10)), llm_server::LlmServerState::Starting);
      EXPECT_EQ(states.receive_for(std::chrono::seconds(10)), llm_server::LlmServerState::Running);
      ASSERT_NE(runtime.llm_client_if_running(), nullptr);
      // Switched off again: the server is stopped before reconcile returns.
      reconcile_llm_runtime(runtime, [] { return LlmSwitches{false, true}; });
      EXPECT_EQ(kills->load(), 1);
    }
    control->stop_llm_server();
    EXPECT_EQ(launcher.calls.load(), c.starts ? 1 : 0);
    EXPECT_EQ(runtime.llm_client_if_running(), nullptr);
    EXPECT_EQ(runtime.generation_time_limit(), std::chrono::seconds(30));
  }
}

}  // namespace
}  // namespace parlowen::llm_model
