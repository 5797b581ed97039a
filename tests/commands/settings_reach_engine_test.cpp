// Every setting, changed the way the page (or the program itself) changes it,
// reaches the record the controller, the pipeline and the engine read: the
// home record's settings access over the real settings store.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "commands/store_home.h"
#include "fakes/fake_global_shortcuts.h"
#include "hotkey/accelerator.h"
#include "hotkey/hotkey_state.h"
#include "llm_model/llm_runtime.h"
#include "support/expected.h"

namespace parlowen::commands {
namespace {

using nlohmann::json;
using parlowen::testing::StoreHome;

// The names of the fields in which `a` and `b` differ. Unpacking both names
// every field: a field added to the record fails to compile here until it is
// given a name, and with it a row in the table below.
std::vector<std::string> differing_fields(const settings::Settings& a, const settings::Settings& b) {
  const auto& [a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14] = a;
  const auto& [b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14] = b;
  std::vector<std::string> out;
  const auto note = [&](bool differs, const char* name) {
    if (differs) out.emplace_back(name);
  };
  note(a1 != b1, "hotkey");
  note(a2 != b2, "hotkey_mode");
  note(a3 != b3, "microphone_name");
  note(a4 != b4, "auto_stop_enabled");
  note(a5 != b5, "auto_stop_silence_ms");
  note(a6 != b6, "formatting_enabled");
  note(a7 != b7, "dictionary_enabled");
  note(a8 != b8, "first_run_guide_shown");
  note(a9 != b9, "llm_formatting_enabled");
  note(a10 != b10, "llm_model_downloaded");
  note(a11 != b11, "autostart_enabled");
  note(a12 != b12, "sound_enabled");
  note(a13 != b13, "edit_prompt_enabled");
  note(a14 != b14, "edit_prompt_pill_enabled");
  return out;
}
constexpr std::size_t kFieldCount = 14;

struct Row {
  const char* field;
  // Changes the setting away from its default, as its owner does.
  std::function<void(StoreHome&)> change;
};

// A page command's answer must be a success.
std::function<void(StoreHome&)> command(const char* name, json args) {
  return [name, args](StoreHome& h) {
    const auto answer = h.call(name, args);
    EXPECT_TRUE(answer.ok) << name << ": " << answer.value.dump();
  };
}

const Row kRows[] = {
    {"hotkey", command("set_hotkey", {{"press", {{"ctrl", true}, {"alt", true}, {"shift", false}, {"meta", false},
                                                 {"code", "KeyK"}}}})},
    {"hotkey_mode", command("set_hotkey_mode", {{"mode", "hold"}})},
    {"microphone_name", command("set_microphone", {{"name", "USB マイク"}})},
    {"auto_stop_enabled", command("set_auto_stop_enabled", {{"enabled", true}})},
    {"auto_stop_silence_ms", command("set_auto_stop_silence_ms", {{"milliseconds", 2500}})},
    {"formatting_enabled", command("set_formatting_enabled", {{"enabled", false}})},
    {"dictionary_enabled", command("set_dictionary_enabled", {{"enabled", false}})},
    // The first finished dictation marks it through the controller's access.
    {"first_run_guide_shown", [](StoreHome& h) { h.home->settings().mark_first_run_guide_shown(); }},
    {"llm_formatting_enabled", command("set_llm_formatting_enabled", {{"enabled", true}})},
    // The model download sets it once the file is in place.
    {"llm_model_downloaded", [](StoreHome& h) { EXPECT_OK(h.settings->update_llm_model_downloaded(true)); }},
    {"autostart_enabled", command("set_autostart_enabled", {{"enabled", false}})},
    {"sound_enabled", command("set_sound_enabled", {{"enabled", false}})},
    {"edit_prompt_enabled", command("set_edit_prompt_enabled", {{"enabled", false}})},
    {"edit_prompt_pill_enabled", command("set_edit_prompt_pill_enabled", {{"enabled", false}})},
};

TEST(SettingsReachTheEngine, EachSettingChangedByItsOwnerIsWhatTheControllerReads) {
  std::set<std::string> covered;
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.field);
    covered.insert(row.field);
    StoreHome h;
    auto shortcuts = std::make_shared<testing::FakeGlobalShortcuts>();
    auto hotkey_state = std::make_shared<hotkey::HotkeyState>(*hotkey::parse_accelerator("Ctrl+Shift+Space"));
    hotkey::register_hotkey(*hotkey_state, *shortcuts);
    h.fake.records->put(hotkey_state);
    h.fake.records->put<hotkey::GlobalShortcuts>(shortcuts);
    h.fake.records->put<llm_model::LlmRuntime>(nullptr);  // no language-model configuration

    row.change(h);

    const settings::Settings stored = h.settings->settings_snapshot();
    const settings::Settings read = h.home->settings().settings_snapshot();
    EXPECT_EQ(differing_fields(settings::Settings{}, stored), std::vector<std::string>{row.field})
        << "the change did not land in the store as the one field";
    EXPECT_EQ(differing_fields(stored, read), std::vector<std::string>{}) << "the controller reads another record";
  }
  EXPECT_EQ(covered.size(), kFieldCount) << "a setting without its row";
}

}  // namespace
}  // namespace parlowen::commands
