// The page floods the program with commands while a dictation records:
// every call is answered, the recording is untouched, and the settings file
// ends as the last change left it.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "commands/command_fixture.h"
#include "settings/settings.h"
#include "support/controller_access.h"

namespace parlowen::testing {
namespace {

TEST(CommandFlood, ThousandsOfCallsDuringARecordingAreAllAnswered) {
  CommandFixture f;
  auto controller = f.add_controller();
  CommandFixture::set_recording(*controller, true);

  constexpr int kThreads = 4;
  constexpr int kCallsEach = 750;
  const char* const reads[] = {"get_home", "get_settings", "list_history", "list_dictionary", "app_version"};
  std::vector<std::vector<std::shared_ptr<FakeResponder>>> answers(kThreads);
  std::vector<std::thread> pages;
  for (int t = 0; t < kThreads; ++t) {
    pages.emplace_back([&, t] {
      for (int i = 0; i < kCallsEach; ++i) {
        auto responder = std::make_shared<FakeResponder>();
        const bool write = i % 5 == 0;
        const bool handled = commands::dispatch_app_command(
            f.app, write ? "set_sound_enabled" : reads[i % 5],
            write ? nlohmann::json{{"enabled", (i / 5) % 2 == 0}} : nlohmann::json::object(), responder);
        EXPECT_TRUE(handled);
        answers[t].push_back(std::move(responder));
      }
    });
  }
  for (auto& page : pages) page.join();

  std::size_t answered = 0;
  for (const auto& page : answers)
    for (const auto& responder : page) answered += responder->wait(std::chrono::seconds(60)).has_value();
  EXPECT_EQ(answered, std::size_t{kThreads * kCallsEach});
  for (const auto& page : answers)
    for (const auto& responder : page) EXPECT_LE(responder->count(), 1u);

  {
    std::lock_guard lock(controller::ControllerTestAccess::state_mutex(*controller));
    EXPECT_TRUE(controller::ControllerTestAccess::state(*controller).recording.has_value());  // the dictation goes on
  }
  const auto saved = settings::read_settings_file(f.settings_file());
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(*saved, f.store->settings_snapshot());  // file and memory agree after the storm
}

}  // namespace
}  // namespace parlowen::testing
