// The page's model download against a loopback server standing in for the
// model's address, through the program's command table and its real runtime:
// progress events, cancel, a lost connection resumed, the digest check, then
// the real server starting; the delete stops it and removes the file.
#include <future>

#include <gtest/gtest.h>

#include "app/startup.h"
#include "commands/store_home.h"
#include "fakes/fake_audio_access.h"
#include "llm_model/llm_config.h"
#include "llm_model/llm_runtime.h"
#include "llm_real/real_llm.h"

namespace parlowen::testing {
namespace {

using namespace std::chrono_literals;
using llm_server::LlmServerState;

struct Download {
  ScriptedModelAddress address;
  RealLlm llm{address.url()};
  StoreHome h;
  std::shared_ptr<llm_model::LlmRuntime> runtime;

  Download() {
    EXPECT_TRUE(h.settings->update_llm_formatting_enabled(true).has_value());
    h.fake.records->put(h.settings);
    h.fake.records->put<commands::AudioAccess>(std::make_shared<FakeAudioAccess>());
    runtime = app::init_llm_formatting(h.app, llm.resources, llm.data, h.home);
    if (runtime) runtime->download_https_only = false;  // the scripted address speaks plain http
    h.fake.records->put(runtime);
  }
  ~Download() {
    if (runtime) runtime->control().stop_llm_server();
  }

  [[nodiscard]] std::vector<nlohmann::ordered_json> progress() const {
    std::vector<nlohmann::ordered_json> out;
    for (const auto& e : h.fake.shell->events())
      if (e.name == "llm-model-progress") out.push_back(e.payload);
    return out;
  }
  [[nodiscard]] std::filesystem::path partial() const { return llm_model::partial_download_path(llm.model_file()); }
  bool model_ready() {
    const auto answer = h.call("get_settings");
    EXPECT_TRUE(answer.ok) << answer.value.dump();
    return answer.ok && answer.value.at("llmModelReady").get<bool>();
  }
};

TEST(ModelDownload, CancelResumeDigestThenTheServerRunsUntilTheModelIsDeleted) {
  Download d;
  auto& control = d.runtime->control();
  EXPECT_FALSE(d.model_ready());

  // The digest decides: a wrong byte is refused and nothing is kept.
  expect_code(d.h.call("download_llm_model"), "hash");
  EXPECT_FALSE(std::filesystem::exists(d.partial()));
  EXPECT_FALSE(std::filesystem::exists(d.llm.model_file()));

  // Cancelled while the bytes trickle in.
  d.address.step = 1;
  const std::size_t hash_events = d.progress().size();
  auto cancelled = std::async(std::launch::async, [&] { return d.h.call("download_llm_model"); });
  ASSERT_TRUE(wait_until([&] { return d.progress().size() > hash_events; }));
  expect_null(d.h.call("cancel_llm_model_download"));
  expect_code(cancelled.get(), "cancelled");
  EXPECT_FALSE(std::filesystem::exists(d.partial()));

  // A lost connection keeps what arrived; the next download asks for the rest.
  d.address.step = 2;
  expect_code(d.h.call("download_llm_model"), "network");
  EXPECT_EQ(std::filesystem::file_size(d.partial()), d.address.half);
  d.address.step = 3;
  const std::size_t events_before = d.progress().size();
  expect_null(d.h.call("download_llm_model"));
  EXPECT_EQ(read_test_file(d.llm.model_file()), d.address.model);
  EXPECT_FALSE(std::filesystem::exists(d.partial()));
  const auto events = d.progress();
  ASSERT_GT(events.size(), events_before);
  const auto total = d.address.model.size();
  EXPECT_EQ(events[events_before].dump(),
            R"({"downloaded":)" + std::to_string(d.address.half) + R"(,"total":)" + std::to_string(total) + "}");
  EXPECT_EQ(events.back().dump(),
            R"({"downloaded":)" + std::to_string(total) + R"(,"total":)" + std::to_string(total) + "}");

  // Downloaded with the clean-up switched on: the real server starts.
  EXPECT_TRUE(d.h.settings->settings_snapshot().llm_model_downloaded);
  ASSERT_TRUE(wait_until([&] { return control.state() == LlmServerState::Running; }))
      << "state " << static_cast<int>(control.state());
  EXPECT_EQ(d.llm.servers().size(), 1u);
  EXPECT_TRUE(d.model_ready());
  EXPECT_NE(d.runtime->llm_client_if_running(), nullptr);

  // The delete stops the server, then removes the file.
  expect_null(d.h.call("delete_llm_model"));
  EXPECT_EQ(control.state(), LlmServerState::Stopped);
  EXPECT_TRUE(d.llm.no_server_left());
  EXPECT_FALSE(std::filesystem::exists(d.llm.model_file()));
  EXPECT_FALSE(d.model_ready());
  const auto s = d.h.settings->settings_snapshot();
  EXPECT_FALSE(s.llm_model_downloaded);
  EXPECT_FALSE(s.llm_formatting_enabled);
}

}  // namespace
}  // namespace parlowen::testing
