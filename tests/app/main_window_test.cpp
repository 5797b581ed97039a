// The main window: bringing it forward, close to the tray, destruction, and
// the second start.
#include "app/main_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app_fixture.h"
#include "support/test_dir.h"

namespace parlowen::app {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using parlowen::testing::FakeApp;
using parlowen::testing::FakeShell;
using parlowen::testing::LogCapture;

TEST(ShowMainWindow, RunsEveryStepInOrderAndLogsEachFailure) {
  FakeApp fake;
  fake.shell->set_window(kMainWindow, {.visible = false, .minimized = true, .focused = false});
  fake.shell->failing = {"show", "focus"};
  LogCapture log;
  show_main_window(fake.handle());
  EXPECT_THAT(fake.shell->operations(), ElementsAre("show:main", "unminimize:main", "focus:main"));
  EXPECT_FALSE(fake.shell->window(kMainWindow).minimized);  // the middle step still ran
  EXPECT_THAT(log.lines(), ElementsAre("メインウィンドウの表示に失敗しました: show failed",
                                       "メインウィンドウの前面への移動に失敗しました: focus failed"));
}

TEST(ShowMainWindow, WithoutTheWindowOnlyLogs) {
  FakeApp fake;
  fake.shell->remove_window(kMainWindow);
  LogCapture log;
  show_main_window(fake.handle());
  focus_main_window(fake.handle());
  EXPECT_THAT(fake.shell->operations(), IsEmpty());
  EXPECT_THAT(log.lines(), ElementsAre("メインウィンドウがありません"));  // focus stays silent
}

TEST(FocusMainWindow, RestoresFirstAndLogsNothing) {
  FakeApp fake;
  fake.shell->failing = {"unminimize", "show", "focus"};
  LogCapture log;
  focus_main_window(fake.handle());
  EXPECT_THAT(fake.shell->operations(), ElementsAre("unminimize:main", "show:main", "focus:main"));
  EXPECT_THAT(log.lines(), IsEmpty());
}

TEST(MainWindowEvent, CloseHidesOnlyWhileTheTrayIsThere) {
  struct Case {
    const char* name;
    std::optional<bool> tray;  // nullopt: never registered
    bool cancelled;
  };
  const Case cases[] = {{"tray shown", true, true}, {"tray gone", false, false}, {"never registered", {}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeApp fake;
    fake.shell->set_window(kMainWindow, {.visible = true});
    if (c.tray) {
      auto tray = std::make_shared<TrayAvailable>();
      tray->value = *c.tray;
      fake.records->put(tray);
    }
    WindowEvent event{WindowEventKind::CloseRequested};
    on_main_window_event(fake.handle(), kMainWindow, event);
    EXPECT_EQ(event.cancel, c.cancelled);
    EXPECT_EQ(fake.shell->window(kMainWindow).visible, !c.cancelled);
    EXPECT_FALSE(fake.shell->exit_code());
  }
}

TEST(MainWindowEvent, FailedHideIsLoggedAndTheCloseStaysCancelled) {
  FakeApp fake;
  auto tray = std::make_shared<TrayAvailable>();
  tray->value = true;
  fake.records->put(tray);
  fake.shell->failing = {"hide"};
  LogCapture log;
  WindowEvent event{WindowEventKind::CloseRequested};
  on_main_window_event(fake.handle(), kMainWindow, event);
  EXPECT_TRUE(event.cancel);
  EXPECT_THAT(log.lines(), ElementsAre("メインウィンドウを隠せません: hide failed"));
}

TEST(MainWindowEvent, DestructionEndsTheProgramAndPillEventsDoNothing) {
  FakeApp fake;
  auto tray = std::make_shared<TrayAvailable>();
  tray->value = true;
  fake.records->put(tray);
  for (const WindowEventKind kind : {WindowEventKind::CloseRequested, WindowEventKind::Destroyed}) {
    WindowEvent event{kind};
    on_main_window_event(fake.handle(), kPillWindow, event);
    EXPECT_FALSE(event.cancel);
  }
  EXPECT_THAT(fake.shell->operations(), IsEmpty());
  EXPECT_FALSE(fake.shell->exit_code());

  WindowEvent destroyed{WindowEventKind::Destroyed};
  on_main_window_event(fake.handle(), kMainWindow, destroyed);
  EXPECT_EQ(fake.shell->exit_code(), 0);
}

TEST(SecondInstance, ShowsTheWindowUnlessStartedAtLoginAndHandsLinksOver) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool shown;
    std::vector<std::string> links;
  };
  const Case cases[] = {
      {"no arguments", {"/usr/bin/parlowen"}, true, {}},
      {"start at login", {"/usr/bin/parlowen", "--autostart"}, false, {}},
      {"other letter case", {"/usr/bin/parlowen", "--Autostart"}, true, {}},
      {"with a value", {"/usr/bin/parlowen", "--autostart=1"}, true, {}},
      {"link", {"/usr/bin/parlowen", "parlowen://settings"}, true, {"parlowen://settings"}},
      {"link at login", {"/usr/bin/parlowen", "--autostart", "parlowen:settings"}, false, {"parlowen:settings"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeApp fake;
    fake.shell->set_window(kMainWindow, {.visible = false, .minimized = true});
    std::vector<std::string> handed;
    fake.deep_links->on_open_urls([&](const std::vector<std::string>& urls) {
      handed.insert(handed.end(), urls.begin(), urls.end());
    });
    on_second_instance(fake.handle(), c.args, "/");
    const FakeShell::Window w = fake.shell->window(kMainWindow);
    EXPECT_EQ(w.visible && w.focused && !w.minimized, c.shown);
    EXPECT_EQ(handed, c.links);
  }
}

}  // namespace
}  // namespace parlowen::app
