// The real program's page, used as an assistive technology would use it: the
// parlowen executable starts in a fresh data folder (without speech models),
// and this test finds its page's controls over AT-SPI, presses the 設定 tab
// and switches 効果音を鳴らす off, which the core must save in settings.json.
//
// Single-threaded; every wait polls with a generous limit.
#include <atspi/atspi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string_view>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/program_desktop.h"
#include "desktop/test_display.h"
#include "support/test_dir.h"

namespace parlowen {
namespace {

using namespace std::chrono_literals;

struct GUnref {
  void operator()(gpointer p) const {
    if (p != nullptr) g_object_unref(p);
  }
};
using Accessible = std::unique_ptr<AtspiAccessible, GUnref>;

std::string name_of(AtspiAccessible* a) {
  gchar* name = atspi_accessible_get_name(a, nullptr);
  std::string out = name != nullptr ? name : "";
  g_free(name);
  return out;
}

bool has_state(AtspiAccessible* a, AtspiStateType state) {
  AtspiStateSet* states = atspi_accessible_get_state_set(a);
  const bool has = states != nullptr && atspi_state_set_contains(states, state);
  if (states != nullptr) g_object_unref(states);
  return has;
}

// The first accessible below `root` (depth first) with `role` and `name`. A
// hidden tab's controls are not in the tree at all; one scrolled out of view
// is, without the showing state.
Accessible find(AtspiAccessible* root, AtspiRole role, const std::string& name, int depth = 0) {
  if (depth > 40) return nullptr;
  const gint count = atspi_accessible_get_child_count(root, nullptr);
  for (gint i = 0; i < count; ++i) {
    Accessible child(atspi_accessible_get_child_at_index(root, i, nullptr));
    if (!child) continue;
    if (atspi_accessible_get_role(child.get(), nullptr) == role && name_of(child.get()) == name) return child;
    if (auto found = find(child.get(), role, name, depth + 1)) return found;
  }
  return nullptr;
}

// The tree below `root`, one "role: name" per line, for a failure message.
std::string describe(AtspiAccessible* root, int depth = 0) {
  std::string out;
  const gint count = atspi_accessible_get_child_count(root, nullptr);
  for (gint i = 0; i < count && depth < 40; ++i) {
    Accessible child(atspi_accessible_get_child_at_index(root, i, nullptr));
    if (!child) continue;
    gchar* role = atspi_accessible_get_role_name(child.get(), nullptr);
    out += std::string(static_cast<std::size_t>(depth) * 2, ' ') + (role != nullptr ? role : "?") + ": " +
           name_of(child.get()) + (has_state(child.get(), ATSPI_STATE_SHOWING) ? "" : " (not showing)") + "\n";
    g_free(role);
    out += describe(child.get(), depth + 1);
  }
  return out;
}

// The program's accessible application, by its process id.
Accessible application(pid_t pid) {
  Accessible desktop(atspi_get_desktop(0));
  const gint count = atspi_accessible_get_child_count(desktop.get(), nullptr);
  for (gint i = 0; i < count; ++i) {
    Accessible app(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
    if (app && static_cast<pid_t>(atspi_accessible_get_process_id(app.get(), nullptr)) == pid) return app;
  }
  return nullptr;
}

bool press(AtspiAccessible* control) {
  AtspiAction* action = atspi_accessible_get_action_iface(control);
  if (action == nullptr) return false;
  const bool done = atspi_action_do_action(action, 0, nullptr) != FALSE;
  g_object_unref(action);
  return done;
}

// Waits (polling the accessibility tree) for a control.
Accessible wait_for(pid_t pid, AtspiRole role, const std::string& name) {
  Accessible found;
  testing::eventually(
      [&] {
        Accessible app = application(pid);
        if (app) found = find(app.get(), role, name);
        return found != nullptr;
      },
      60s);
  return found;
}

// The program started with its data and configuration in `dir`, ended by
// its process id when the object dies.
class RealPage : public testing::DesktopTest {};

TEST_F(RealPage, TheSettingsTabSavesASwitchThroughTheCore) {
  ASSERT_EQ(atspi_init(), 0);
  parlowen::testing::TempDir dir;
  const auto file = dir / "data" / "parlowen" / "settings.json";
  bool saved = false;
  {
    testing::Program program(PARLOWEN_PROGRAM, dir.path());
    program.start();
    ASSERT_GT(program.pid(), 0);
    const auto settings_tab = wait_for(program.pid(), ATSPI_ROLE_PUSH_BUTTON, "設定");
    ASSERT_TRUE(settings_tab != nullptr) << "the page's 設定 tab never showed";
    EXPECT_TRUE(press(settings_tab.get()));
    const auto sound = wait_for(program.pid(), ATSPI_ROLE_CHECK_BOX, "効果音を鳴らす");
    ASSERT_TRUE(sound != nullptr) << "the settings screen did not show:\n"
                                  << describe(application(program.pid()).get());
    EXPECT_TRUE(testing::eventually([&] { return has_state(sound.get(), ATSPI_STATE_CHECKED); }, 20s))
        << "the switch shows the default, on";
    EXPECT_TRUE(press(sound.get()));
    saved = testing::eventually(
        [&] {
          const auto json = nlohmann::json::parse(parlowen::testing::read_test_file(file), nullptr, false);
          return json.is_object() && json.value("sound_enabled", true) == false;
        },
        20s);
  }
  EXPECT_TRUE(saved) << "settings.json: " << parlowen::testing::read_test_file(file);
}

// Each start opens the main window in the middle of the screen, also a later
// one while the user's other windows are open, not where the window manager
// finds room.
TEST_F(RealPage, EveryStartOpensTheMainWindowCentred) {
  parlowen::testing::TempDir dir;
  testing::TopWindows screen;
  testing::TestDisplay desktop;
  for (const char* start : {"first start", "later start beside another window"}) {
    SCOPED_TRACE(start);
    if (start != std::string_view("first start")) desktop.open_window("editor");
    testing::Program program(PARLOWEN_PROGRAM, dir.path());
    program.start();
    ASSERT_GT(program.pid(), 0);
    testing::TopWindows::Shown shown;
    // The window manager places the window as it maps it; the wait ends once it is shown.
    ASSERT_TRUE(testing::eventually(
        [&] {
          shown = screen.window(testing::kMainTitle, program.pid());
          return shown.viewable;
        },
        60s))
        << "the main window never showed";
    // Its frame's title bar may push it down by a little.
    EXPECT_NEAR(shown.x + shown.width / 2, screen.width() / 2, 16) << shown.x << "," << shown.y;
    EXPECT_NEAR(shown.y + shown.height / 2, screen.height() / 2, 40) << shown.x << "," << shown.y;
  }
}

}  // namespace
}  // namespace parlowen
