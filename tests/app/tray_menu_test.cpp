// The tray: the menu from its inputs, the status order, the refresh that
// touches the icon only on a change, and the menu actions.
#include "app/tray_menu.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/engine_records.h"
#include "app/startup_fixture.h"
#include "hotkey/accelerator.h"

namespace parlowen::app {
namespace {

// Finds a check or plain entry by its id; separators have none and are passed over. The result
// points into `menu`, so it is valid only while that vector lives and stays unchanged. A missing
// id gives nullptr, which callers must test unless the entry is sure to be there.
const TrayMenuEntry* find_entry(const std::vector<TrayMenuEntry>& menu, std::string_view id) {
  for (const TrayMenuEntry& e : menu) {
    if (const auto* c = std::get_if<TrayCheckItem>(&e); c && c->id == id) return &e;
    if (const auto* p = std::get_if<TrayPlainItem>(&e); p && p->id == id) return &e;
  }
  return nullptr;
}

TEST(TrayMenu, FullMenuInOrder) {
  settings::Settings s;
  s.formatting_enabled = true;
  s.dictionary_enabled = false;
  s.llm_formatting_enabled = true;
  s.auto_stop_enabled = true;
  const auto menu = build_tray_menu(s, LlmAvailability::Ready, {true, false, false}, true, TrayUpdateEntry::Offered);
  const std::vector<TrayMenuEntry> expected = {
      TrayCheckItem{"tray-formatting", "整形する", true, true},
      TrayCheckItem{"tray-dictionary", "辞書を使う", false, true},
      TrayCheckItem{"tray-llm", "AI 整形", true, true},
      TrayCheckItem{"tray-auto-stop", "無音で自動停止", true, true},
      TrayCheckItem{"tray-hotkey-pause", "ホットキーを一時停止", false, true},
      TraySeparator{},
      TrayPlainItem{"tray-update", "更新する", true},
      TrayPlainItem{"tray-repaste", "直前の結果を元の場所に貼り付け", true},
      TrayPlainItem{"open", "画面を開く", true},
      TrayPlainItem{"quit", "終了", true},
  };
  // Comparing whole vectors pins the order, labels, check marks, enabled flags and the place of
  // the separator at once, so a new entry has to be added here too.
  EXPECT_EQ(menu, expected);
}

TEST(TrayMenu, EntriesFollowTheirInputs) {
  settings::Settings s;
  // The setting is on in every case below, yet the entry is ticked only where the model is ready:
  // the check mark needs both.
  s.llm_formatting_enabled = true;
  struct Case {
    const char* name;
    LlmAvailability llm;
    TrayHotkeyFlags hotkey;
    bool idle;
    TrayUpdateEntry update;
    TrayCheckItem llm_item;
    TrayCheckItem pause;
    std::optional<bool> update_enabled;  // none: no update entry
    bool repaste;
  };
  // Read with the full menu above, the three hotkey flags work like this: the second is the check
  // mark, and the entry is enabled if the first is set and either the second is set or the third
  // is not. So {true, false, true} cannot be paused, while {true, true, true} can still be
  // unpaused.
  const Case cases[] = {
      {"no runtime, no engine", LlmAvailability::Absent, {false, false, false}, false, TrayUpdateEntry::None,
       {"tray-llm", "AI 整形", false, false}, {"tray-hotkey-pause", "ホットキーを一時停止", false, false},
       std::nullopt, false},
      {"model not ready, recording", LlmAvailability::NotReady, {true, false, true}, false,
       TrayUpdateEntry::Installing, {"tray-llm", "AI 整形（設定でダウンロード）", false, false},
       {"tray-hotkey-pause", "ホットキーを一時停止", false, false}, false, false},
      {"paused while recording can unpause", LlmAvailability::Ready, {true, true, true}, false,
       TrayUpdateEntry::Offered, {"tray-llm", "AI 整形", true, true},
       {"tray-hotkey-pause", "ホットキーを一時停止", true, true}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto menu = build_tray_menu(s, c.llm, c.hotkey, c.idle, c.update);
    EXPECT_EQ(std::get<TrayCheckItem>(*find_entry(menu, "tray-llm")), c.llm_item);
    EXPECT_EQ(std::get<TrayCheckItem>(*find_entry(menu, "tray-hotkey-pause")), c.pause);
    const TrayMenuEntry* update = find_entry(menu, "tray-update");
    EXPECT_EQ(update != nullptr, c.update_enabled.has_value());
    if (update && c.update_enabled) {
      EXPECT_EQ(std::get<TrayPlainItem>(*update).enabled, *c.update_enabled);
    }
    // Offered and Installing both add the update entry, differing only in whether it is enabled;
    // None leaves it out, which makes nine entries instead of ten.
    EXPECT_EQ(menu.size(), c.update_enabled ? 10u : 9u);
    EXPECT_EQ(std::get<TrayPlainItem>(*find_entry(menu, "tray-repaste")).enabled, c.repaste);
  }
}

// A tray over a home record whose settings store writes into `folder`.
struct TrayFixture {
  // Declared first and therefore destroyed last, so the folder outlasts the store whose file lies
  // in it.
  testing::TempDir dir;
  testing::FakeApp fake;
  std::shared_ptr<testing::FakeTrayIcon> icon = std::make_shared<testing::FakeTrayIcon>();
  std::shared_ptr<testing::FakeThreadSpawner> threads = std::make_shared<testing::FakeThreadSpawner>();
  std::shared_ptr<settings::SettingsStore> store;
  std::shared_ptr<home::HomeState> home;

  explicit TrayFixture(bool writable = true) {
    // The folder "missing" is never created, so with writable = false every attempt to save the
    // settings fails.
    const std::filesystem::path file = writable ? dir / "settings.json" : dir / "missing/settings.json";
    store = std::make_shared<settings::SettingsStore>(file, settings::Settings{}, true);
    home = testing::home_over(store);
    // The home record has to be registered before create_tray, which fails without it.
    fake.records->put(home);
    fake.records->put(store);
    store->set_settings_listener(refresh_tray_on_settings_change(fake.handle()));
    // EXPECT and not ASSERT, because a fatal assertion returns from the function and GoogleTest
    // does not allow that in a constructor.
    EXPECT_TRUE(create_tray(fake.handle(), icon, threads).has_value());
  }
  // Runs the menu actions and refreshes queued so far.
  void run_threads() {
    // The fake spawner only queues, so nothing handed to it happens until the bodies are run here,
    // on the test's own thread and in a fixed order.
    for (auto& body : threads->take()) body();
  }
  // Picks a menu entry and runs what it queued, so its effects can be checked on return. It also
  // runs the refresh left over from creation unless a test has drained that before.
  void choose(const std::string& id) {
    icon->choose(id);
    run_threads();
  }
  [[nodiscard]] int settings_changed_events() const {
    // Counts from the creation of the fixture and is never reset, so a test with several actions
    // compares running totals.
    int n = 0;
    for (const auto& e : fake.shell->events()) n += e.name == "settings-changed" ? 1 : 0;
    return n;
  }
};

TEST(TrayStatusOrder, PreparingThenPausedThenMicrophoneThenReady) {
  TrayFixture f;
  auto shortcuts = std::make_shared<testing::FakeGlobalShortcuts>();
  auto hotkey = std::make_shared<hotkey::HotkeyState>(hotkey::hotkey_from_settings("Ctrl+Shift+Space"));
  auto ready = std::make_shared<EngineReady>();
  const auto app = f.fake.handle();
  // Neither a hotkey nor an EngineReady record exists yet, and their absence does not count as
  // preparing or paused.
  f.home->microphone_unavailable = true;
  EXPECT_EQ(tray_status(app), TrayStatus::MicrophoneUnavailable);

  f.fake.records->put(hotkey);
  f.fake.records->put(ready);
  ASSERT_EQ(hotkey::apply_hotkey_paused(*hotkey, *shortcuts, true, {}), hotkey::PauseResult::Done);
  // All three causes hold at once here. Each step below removes the one that ranks highest, which
  // uncovers the next: preparing, paused, microphone, ready.
  EXPECT_EQ(tray_status(app), TrayStatus::Preparing);
  ready->ready = true;
  EXPECT_EQ(tray_status(app), TrayStatus::HotkeyPaused);
  ASSERT_EQ(hotkey::apply_hotkey_paused(*hotkey, *shortcuts, false, {}), hotkey::PauseResult::Done);
  EXPECT_EQ(tray_status(app), TrayStatus::MicrophoneUnavailable);
  f.home->microphone_unavailable = false;
  EXPECT_EQ(tray_status(app), TrayStatus::Ready);
  EXPECT_EQ(tray_status_text(TrayStatus::HotkeyPaused), "パルロウェン（ホットキーを一時停止中）");
}

TEST(TrayRefresh, TouchesTheIconOnlyOnAChangeOrWhenForced) {
  TrayFixture f;
  const auto app = f.fake.handle();
  EXPECT_EQ(f.icon->menu_sets, 1);
  EXPECT_EQ(f.icon->status_sets, 1);
  f.run_threads();  // the refresh after creation
  // Nothing has changed since creation, so neither this call nor the queued refresh before it may
  // touch the icon.
  refresh_tray(app, false);
  EXPECT_EQ(f.icon->menu_sets, 1);
  EXPECT_EQ(f.icon->status_sets, 1);

  refresh_tray(app, true);
  EXPECT_EQ(f.icon->menu_sets, 2);
  // Forcing applies to the menu alone; the status text is still compared with the last one shown.
  EXPECT_EQ(f.icon->status_sets, 1);

  f.home->microphone_unavailable = true;
  // The microphone change gives a new status text, but the icon refuses it. The text remembered as
  // shown must stay the old one, or the next refresh would see no difference and leave the icon
  // outdated.
  f.icon->status_failure = "host gone";
  testing::LogCapture log;
  refresh_tray(app, false);
  EXPECT_TRUE(log.contains("トレイのツールチップを変えられません: host gone"));
  f.icon->status_failure.reset();
  refresh_tray(app, false);  // the cache was kept, so it tries again
  EXPECT_EQ(f.icon->status, "パルロウェン（マイクを使えません）");

  f.icon->menu_failure = "no menu";
  refresh_tray(app, true);
  EXPECT_TRUE(log.contains("トレイのメニューを作り直せません: no menu"));
  f.icon->menu_failure.reset();
  // Read after the failed attempt, so the check does not depend on whether the fake counts
  // failures. The menu's inputs have not changed since, and the unforced refresh rebuilds only
  // because the failure cleared the remembered menu.
  const int sets = f.icon->menu_sets;
  refresh_tray(app, false);  // the emptied cache makes it rebuild
  EXPECT_EQ(f.icon->menu_sets, sets + 1);
}

TEST(TrayRefresh, WithoutAHomeRecordCreationFails) {
  testing::FakeApp fake;
  const auto made = create_tray(fake.handle(), std::make_shared<testing::FakeTrayIcon>(),
                                std::make_shared<testing::FakeThreadSpawner>());
  EXPECT_EQ(made.error(), "設定の持ち主がまだ用意されていません");
}

TEST(TrayActions, AFlippedSettingIsSavedAndThePageToldWhileTheListenerRefreshes) {
  TrayFixture f;
  f.choose("tray-formatting");
  EXPECT_FALSE(f.store->settings_snapshot().formatting_enabled);
  // One event for one saved change. The menu shows the new value as well, through the settings
  // listener that the fixture installed.
  EXPECT_EQ(f.settings_changed_events(), 1);
  EXPECT_FALSE(std::get<TrayCheckItem>(*find_entry(f.icon->menu, "tray-formatting")).checked);
  f.choose("tray-auto-stop");
  EXPECT_TRUE(f.store->settings_snapshot().auto_stop_enabled);
  EXPECT_TRUE(std::get<TrayCheckItem>(*find_entry(f.icon->menu, "tray-auto-stop")).checked);
}

TEST(TrayActions, AnUnsavableSettingIsLoggedAndTheMenuRebuiltUnchanged) {
  TrayFixture f(/*writable=*/false);
  // Runs the refresh from creation first, so the count taken next can grow only through the action
  // under test.
  f.run_threads();
  const int sets = f.icon->menu_sets;
  testing::LogCapture log;
  f.choose("tray-dictionary");
  EXPECT_TRUE(f.store->settings_snapshot().dictionary_enabled);
  EXPECT_TRUE(log.contains("トレイからの設定の変更を保存できません: "));
  EXPECT_EQ(f.settings_changed_events(), 0);
  // The setting kept its old value, so an ordinary refresh would find nothing to do. The extra
  // build shows that a failed action forces one, which puts the check mark back to the stored
  // value.
  EXPECT_EQ(f.icon->menu_sets, sets + 1);
  EXPECT_TRUE(std::get<TrayCheckItem>(*find_entry(f.icon->menu, "tray-dictionary")).checked);
}

TEST(TrayActions, TheModelSwitchWithoutAReadyModelOnlyRebuildsTheMenu) {
  TrayFixture f;
  f.run_threads();
  const int sets = f.icon->menu_sets;
  // The fixture registers no language-model runtime, so the switch has no ready model. The setting
  // stays off and the page hears nothing, but the menu is still rebuilt.
  f.choose("tray-llm");
  EXPECT_FALSE(f.store->settings_snapshot().llm_formatting_enabled);
  EXPECT_EQ(f.settings_changed_events(), 0);
  EXPECT_EQ(f.icon->menu_sets, sets + 1);
}

TEST(TrayActions, HotkeyPause) {
  TrayFixture f;
  testing::LogCapture log;
  f.choose("tray-hotkey-pause");  // no engine
  EXPECT_TRUE(log.contains("ホットキーの一時停止を切り替えられません: unavailable"));
  EXPECT_EQ(f.settings_changed_events(), 0);

  auto hotkey = std::make_shared<hotkey::HotkeyState>(hotkey::hotkey_from_settings("Ctrl+Shift+Space"));
  f.fake.records->put(hotkey);
  // Records are looked up by type, so the interface is named explicitly; left to deduction, the
  // fake would be filed under its own class and not found.
  f.fake.records->put<hotkey::GlobalShortcuts>(std::make_shared<testing::FakeGlobalShortcuts>());
  f.choose("tray-hotkey-pause");
  EXPECT_TRUE(hotkey->paused());
  // Still one in total: the refused attempt above sent no event, while a successful pause tells
  // the page just as a changed setting does.
  EXPECT_EQ(f.settings_changed_events(), 1);
  EXPECT_EQ(f.icon->status, "パルロウェン（ホットキーを一時停止中）");
  EXPECT_TRUE(std::get<TrayCheckItem>(*find_entry(f.icon->menu, "tray-hotkey-pause")).checked);
  f.choose("tray-hotkey-pause");
  EXPECT_FALSE(hotkey->paused());
}

TEST(TrayActions, OpenQuitRepasteAndUpdate) {
  TrayFixture f;
  // Chosen on the icon directly, without running the queue: opening the window has to work at once
  // and not wait for a thread.
  f.icon->choose("open");
  EXPECT_TRUE(f.fake.shell->window(kMainWindow).focused);
  EXPECT_TRUE(f.threads->take().size() <= 1);  // only the refresh after creation

  testing::LogCapture log;
  // No controller is registered in this fixture, so the action can only log that and return.
  f.choose("tray-repaste");
  EXPECT_TRUE(log.contains("入力の制御部が無いので、貼り直せません"));

  int updates = 0;
  // The task refers to the local counter, so it must not run after this test has ended.
  f.fake.records->put(std::make_shared<TrayUpdateTask>(TrayUpdateTask{[&updates] { ++updates; }}));
  f.choose("tray-update");
  EXPECT_EQ(updates, 1);

  f.icon->choose("quit");
  EXPECT_EQ(f.fake.shell->exit_code(), std::optional<int>(0));
}

}  // namespace
}  // namespace parlowen::app
