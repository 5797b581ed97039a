// The home snapshot: what goes into it and its exact JSON.

#include "home/home_state.h"

#include <gtest/gtest.h>

#include "fakes/fake_dictionary_access.h"
#include "fakes/fake_history_access.h"
#include "fakes/fake_settings_access.h"

namespace parlowen::home {
namespace {

// The hotkey module's normaliser, reduced to what these tests need.
std::string normalize(std::string_view text) { return text == "Ctrl+Alt+K" ? std::string(text) : "Ctrl+Shift+Space"; }

class HomeStateTest : public ::testing::Test {
 protected:
  std::string snapshot_json() {
    auto snapshot = build_home_snapshot(*home_, normalize);
    EXPECT_TRUE(snapshot.has_value());
    return snapshot ? serialize_home_snapshot(*snapshot) : "";
  }

  const std::shared_ptr<parlowen::testing::FakeSettingsAccess> settings_ =
      std::make_shared<parlowen::testing::FakeSettingsAccess>();
  const std::shared_ptr<parlowen::testing::FakeHistoryAccess> history_ =
      std::make_shared<parlowen::testing::FakeHistoryAccess>();
  const std::shared_ptr<HomeState> home_ =
      new_home_state(history_, settings_, std::make_shared<parlowen::testing::FakeDictionaryAccess>());
};

TEST_F(HomeStateTest, FreshStartSnapshot) {
  EXPECT_EQ(snapshot_json(),
            R"({"firstRun":true,"historyUnsaved":false,"settingsUnsaved":false,"microphoneUnavailable":false,)"
            R"("formattingEnabled":true,"dictionaryEnabled":true,"hotkey":"Ctrl+Shift+Space","hotkeyMode":"toggle",)"
            R"("hotkeyPaused":false,"recording":false,"preparing":false,"canRepaste":false,"llmSuspended":false,)"
            R"("llmFailing":false,"update":{"kind":"not-checked"},"latest":null})");
}

// Every field read from the record lands under its own key; the live flags
// stay false for get_home to fill in.
TEST_F(HomeStateTest, SnapshotCarriesTheRecord) {
  settings::Settings s;
  s.hotkey = "Ctrl+Alt+K";
  s.hotkey_mode = HotkeyMode::Hold;
  s.formatting_enabled = false;
  s.dictionary_enabled = false;
  s.first_run_guide_shown = true;
  settings_->set(s);
  settings_->persist = false;
  history_->persisted_flag = false;
  history_->latest = nlohmann::ordered_json::parse(
      R"({"id":7,"rawTranscript":"えーと","dictionaryAppliedTranscript":"えーと","formattedTranscript":"えーと。",)"
      R"("removedRanges":[[0,3]],"createdAtMs":1700000000000,"outcome":"pasted"})");
  home_->microphone_unavailable = true;
  home_->llm_suspended = true;
  home_->with_update_status([](update::UpdateStatus& u) { u = {update::UpdateKind::Available, "1.4.0", {}}; });

  EXPECT_EQ(snapshot_json(),
            R"({"firstRun":false,"historyUnsaved":true,"settingsUnsaved":true,"microphoneUnavailable":true,)"
            R"("formattingEnabled":false,"dictionaryEnabled":false,"hotkey":"Ctrl+Alt+K","hotkeyMode":"hold",)"
            R"("hotkeyPaused":false,"recording":false,"preparing":false,"canRepaste":false,"llmSuspended":true,)"
            R"("llmFailing":false,"update":{"kind":"available","version":"1.4.0"},"latest":{"id":7,)"
            R"("rawTranscript":"えーと","dictionaryAppliedTranscript":"えーと","formattedTranscript":"えーと。",)"
            R"("removedRanges":[[0,3]],"createdAtMs":1700000000000,"outcome":"pasted"}})");
}

TEST_F(HomeStateTest, UnreadableHotkeyIsShownAsTheDefault) {
  settings::Settings s;
  s.hotkey = "Ctrl+";
  settings_->set(s);
  auto snapshot = build_home_snapshot(*home_, normalize);
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(snapshot->hotkey, "Ctrl+Shift+Space");
  EXPECT_EQ(settings_->settings_snapshot().hotkey, "Ctrl+");
}

TEST_F(HomeStateTest, LanguageModelFailingNeedsEverythingOnAndThreeFailures) {
  struct Case {
    const char* name;
    bool formatting, llm, downloaded, suspended;
    std::uint32_t failures;
    bool want;
  };
  const Case cases[] = {
      {"all on, three failures", true, true, true, false, 3, true},
      {"two failures", true, true, true, false, 2, false},
      {"formatting off", false, true, true, false, 3, false},
      {"clean-up off", true, false, true, false, 3, false},
      {"model missing", true, true, false, false, 3, false},
      {"server given up", true, true, true, true, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings::Settings s;
    s.formatting_enabled = c.formatting;
    s.llm_formatting_enabled = c.llm;
    s.llm_model_downloaded = c.downloaded;
    settings_->set(s);
    home_->llm_suspended = c.suspended;
    home_->llm_failure_count->store(c.failures);
    auto snapshot = build_home_snapshot(*home_, normalize);
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(snapshot->llm_failing, c.want);
  }
}

TEST_F(HomeStateTest, FailedHistoryReadFailsTheSnapshot) {
  history_->failure = HistoryFailure{"履歴を操作できません: disk I/O error"};
  auto snapshot = build_home_snapshot(*home_, normalize);
  ASSERT_FALSE(snapshot.has_value());
  EXPECT_EQ(snapshot.error().text, "履歴を操作できません: disk I/O error");
}

}  // namespace
}  // namespace parlowen::home
