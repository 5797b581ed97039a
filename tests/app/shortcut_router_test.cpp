// The router the program hands to the global shortcuts: the configured hotkey
// and Esc reach the controller as its messages; nothing reaches it before the
// engine has started or after the application is gone.
#include "app/engine_start.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_fixture.h"
#include "controller/controller.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_dictionary_access.h"
#include "fakes/fake_effect_runner.h"
#include "fakes/fake_event_sink.h"
#include "fakes/fake_history_access.h"
#include "fakes/fake_hotkey_access.h"
#include "fakes/fake_settings_access.h"
#include "fakes/fake_thread_spawner.h"
#include "fakes/fake_tray_refresher.h"
#include "fakes/fake_window_system.h"
#include "hotkey/accelerator.h"
#include "hotkey/hotkey_state.h"

namespace parlowen::app {
namespace {

using namespace std::chrono_literals;
using controller::ControllerMessage;
using controller::MessageKind;
using hotkey::KeyState;
using hotkey::Shortcut;

constexpr Shortcut kHotkey{hotkey::kModCtrl | hotkey::kModShift, hotkey::Key::Space};
constexpr Shortcut kEsc{0, hotkey::Key::Escape};

TEST(ShortcutRouter, SendsTheHotkeyAndEscToTheControllerOnceTheEngineHasStarted) {
  auto app = std::make_unique<testing::FakeApp>();
  const hotkey::ShortcutHandler route = make_shortcut_handler(app->handle());
  const auto clock = std::make_shared<testing::FakeClock>();
  const auto threads = std::make_shared<testing::FakeThreadSpawner>();
  const auto controller = controller::start_controller(
      {std::make_shared<testing::FakeEffectRunner>(), std::make_shared<testing::FakeWindowSystem>(),
       std::make_shared<testing::FakeEventSink>(), std::make_shared<testing::FakeTrayRefresher>(), clock, clock,
       threads},
      home::new_home_state(std::make_shared<testing::FakeHistoryAccess>(),
                           std::make_shared<testing::FakeSettingsAccess>(),
                           std::make_shared<testing::FakeDictionaryAccess>()),
      std::make_shared<testing::FakeHotkeyAccess>(), std::make_shared<std::atomic<bool>>(true));
  const auto received = [&] {
    std::vector<MessageKind> kinds;
    while (auto m = controller->channel->try_receive()) kinds.push_back(m->kind);
    return kinds;
  };
  const auto press = [&](const Shortcut& shortcut) {
    clock->advance(1s);  // apart, so no press reads as a key repeat
    route(shortcut, KeyState::Pressed);
    route(shortcut, KeyState::Released);
  };

  press(kHotkey);  // before the engine started: neither the controller nor the hotkey is there
  app->records->put(controller);
  press(kHotkey);  // the hotkey's state is not there yet
  EXPECT_EQ(received(), std::vector<MessageKind>{});

  app->records->put(std::make_shared<hotkey::HotkeyState>(kHotkey));
  press(kHotkey);
  press(kEsc);
  press(Shortcut{hotkey::kModCtrl | hotkey::kModAlt, hotkey::Key::Space});  // not the hotkey
  press(Shortcut{hotkey::kModShift, hotkey::Key::Escape});                  // Esc with a modifier
  EXPECT_EQ(received(), (std::vector{MessageKind::Toggle, MessageKind::Escape}));

  app.reset();  // the application is gone; the router outlives it
  press(kHotkey);
  EXPECT_EQ(received(), std::vector<MessageKind>{});
}

}  // namespace
}  // namespace parlowen::app
