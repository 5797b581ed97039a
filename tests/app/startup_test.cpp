// The start-up hook over fakes and a temporary data folder: without speech
// models, with good ones, and with the failures that end or degrade the start.
#include "app/startup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/engine_records.h"
#include "app/main_window.h"
#include "app/restart.h"
#include "app/startup_fixture.h"
#include "app/tray_menu.h"
#include "controller/controller.h"
#include "data_location/data_folder.h"
#include "fakes/fake_pill_window.h"
#include "llm_model/llm_runtime.h"

namespace parlowen::app {
namespace {

using testing::StartupFixture;

TEST(SetupApp, WithoutModelsOpensTheStoresShowsTheWindowAndPublishesFalse) {
  StartupFixture f;
  f.fake.shell->args = {"/usr/bin/parlowen", "--autostart"};
  testing::LogCapture log;
  ASSERT_TRUE(setup_app(f.app(), f.services).has_value());

  EXPECT_TRUE(std::filesystem::exists(f.dir / "data/settings.json"));
  EXPECT_TRUE(std::filesystem::exists(f.dir / "data/history.sqlite3"));
  EXPECT_TRUE(log.contains("起動時のモデル検査に失敗しました: "));
  EXPECT_EQ(f.fake.records->get<StartupCell>()->current(), std::optional<bool>(false));
  // Bad models: shown even when started at login, and no engine.
  EXPECT_TRUE(f.fake.shell->window(kMainWindow).visible);
  EXPECT_FALSE(f.fake.shell->has_window(kPillWindow));
  EXPECT_EQ(f.fake.records->get<EngineReady>(), nullptr);
  EXPECT_EQ(f.fake.records->get<controller::Controller>(), nullptr);
  EXPECT_TRUE(f.shortcuts->calls().empty());
  ASSERT_NE(f.fake.records->get<home::HomeState>(), nullptr);
  ASSERT_NE(f.fake.records->get<MicTestState>(), nullptr);
  // The language-model runtime is registered, as absent.
  const auto llm = f.fake.records->find<llm_model::LlmRuntime>();
  ASSERT_TRUE(llm.has_value());
  EXPECT_EQ(*llm, nullptr);
  // Start at login follows the default setting (on).
  EXPECT_TRUE(f.fake.autostart->enabled);
  // The tray shows the ready status and a menu without a usable hotkey pause.
  EXPECT_EQ(f.tray->status, "パルロウェン（準備完了）");
  ASSERT_EQ(f.tray->menu.size(), 9u);
  EXPECT_FALSE(std::get<TrayCheckItem>(f.tray->menu[4]).enabled);
}

TEST(SetupApp, GoodModelsStartedAtLoginStayInTheTrayWithTheEngineRunning) {
  StartupFixture f;
  f.make_models_good();
  f.fake.shell->args = {"/usr/bin/parlowen", "--autostart"};
  ASSERT_TRUE(setup_app(f.app(), f.services).has_value());

  EXPECT_FALSE(f.fake.shell->window(kMainWindow).visible);
  EXPECT_TRUE(f.fake.shell->has_window(kPillWindow));
  EXPECT_EQ(f.fake.records->get<StartupCell>()->current(), std::optional<bool>(true));
  const auto ready = f.fake.records->get<EngineReady>();
  ASSERT_NE(ready, nullptr);
  EXPECT_FALSE(ready->ready);
  ASSERT_NE(f.fake.records->get<controller::Controller>(), nullptr);
  const auto hotkey = f.fake.records->get<hotkey::HotkeyState>();
  ASSERT_NE(hotkey, nullptr);
  EXPECT_TRUE(hotkey->active());
  EXPECT_THAT(f.shortcuts->registered(), ::testing::ElementsAre(hotkey->accelerator()));
  EXPECT_EQ(f.tray->status, "パルロウェン（準備中）");

  // The preload (first body) reports the engine ready to the page and the tray.
  auto bodies = f.threads->take();
  ASSERT_FALSE(bodies.empty());
  bodies.front()();
  EXPECT_TRUE(ready->ready);
  EXPECT_EQ(f.fake.shell->events().back().name, "home-updated");
  EXPECT_EQ(f.tray->status, "パルロウェン（準備完了）");
}

TEST(SetupApp, AStartAtLoginWithoutATrayHostShowsTheWindowAfterAWhile) {
  for (const bool host_appears : {false, true}) {
    SCOPED_TRACE(host_appears ? "a host takes the icon late" : "no host");
    StartupFixture f;
    f.make_models_good();
    f.tray->is_connected = false;
    f.fake.shell->args = {"/usr/bin/parlowen", "--autostart"};
    ASSERT_TRUE(setup_app(f.app(), f.services).has_value());
    EXPECT_FALSE(f.fake.shell->window(kMainWindow).visible);
    if (host_appears) f.tray->connect(true);
    f.clock->advance(Millis(3000));
    EXPECT_EQ(f.fake.shell->window(kMainWindow).visible, !host_appears);
  }
}

TEST(SetupApp, APreloadThatThrowsStillEndsThePreparingState) {
  StartupFixture f;
  f.make_models_good();
  f.services.engine.preload = [](const EngineParts&, const asr::WarmupHooks&) { throw std::runtime_error("boom"); };
  ASSERT_TRUE(setup_app(f.app(), f.services).has_value());
  testing::LogCapture log;
  f.threads->take().front()();
  EXPECT_TRUE(f.fake.records->get<EngineReady>()->ready);
  EXPECT_TRUE(log.contains("認識モデルの事前読み込みに失敗しました: boom"));
  EXPECT_EQ(f.fake.shell->events().back().name, "home-updated");
}

// The controller gets the shell's pill window; without the dictation's
// effects a finished recording is reported as not recognised, so no job
// waits for ever.
TEST(SetupApp, TheEngineHandsOnThePillAndLeavesNoJobWaitingWithoutEffects) {
  StartupFixture f;
  f.make_models_good();
  f.fake.shell->pill = std::make_shared<testing::FakePillWindow>();
  ASSERT_TRUE(setup_app(f.app(), f.services).has_value());
  const auto c = f.fake.records->get<controller::Controller>();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->services.pill, f.fake.shell->pill);

  f.threads->take().front()();  // the preload: the engine is ready
  using controller::ControllerMessage;
  using controller::MessageKind;
  controller::handle_controller_message(*c, ControllerMessage{MessageKind::Toggle, 0, false});
  controller::handle_controller_message(*c, ControllerMessage{MessageKind::Toggle, 0, false});
  const std::optional<ControllerMessage> report = c->channel->try_receive();
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->kind, MessageKind::RecognitionFailed);
  controller::handle_controller_message(*c, *report);
  EXPECT_TRUE(controller::is_idle(*c));
}

TEST(SetupApp, GoodModelsWithAManualStartShowTheWindow) {
  StartupFixture f;
  f.make_models_good();
  f.fake.shell->args = {"/usr/bin/parlowen", "--Autostart", "--autostart=1"};
  ASSERT_TRUE(setup_app(f.app(), f.services).has_value());
  EXPECT_TRUE(f.fake.shell->window(kMainWindow).visible);
}

TEST(SetupApp, FailuresThatEndTheStart) {
  {
    StartupFixture f;
    f.fake.shell->resources_fail = true;
    EXPECT_EQ(setup_app(f.app(), f.services).error(), "no resource folder");
  }
  {
    StartupFixture f;
    f.services.data_folder = []() -> std::expected<std::filesystem::path, std::string> {
      return std::unexpected(std::string("no home"));
    };
    EXPECT_EQ(setup_app(f.app(), f.services).error(), "no home");
    EXPECT_EQ(f.fake.records->get<StartupCell>()->current(), std::nullopt);
  }
  {
    StartupFixture f;
    f.make_models_good();
    f.fake.shell->failing.insert("create_pill");
    EXPECT_EQ(setup_app(f.app(), f.services).error(), "create_pill failed");
    EXPECT_EQ(f.fake.records->get<EngineReady>(), nullptr);
  }
}

TEST(SetupApp, AnUncreatableDataFolderFallsBackToMemory) {
  StartupFixture f;
  testing::write_test_file(f.dir / "data", "a file where the folder should be");
  f.fake.autostart->write_failure = "read-only";
  testing::LogCapture log;
  ASSERT_TRUE(setup_app(f.app(), f.services).has_value());
  EXPECT_TRUE(log.contains("データディレクトリを作れません: "));
  EXPECT_TRUE(log.contains("。この実行の間だけ履歴をメモリに持ちます"));
  EXPECT_TRUE(log.contains("。この実行の間だけ辞書をメモリに持ちます"));
  EXPECT_TRUE(log.contains("自動起動の登録を変えられません: read-only"));
  const auto home = f.fake.records->get<home::HomeState>();
  ASSERT_NE(home, nullptr);
  EXPECT_FALSE(home->history().persisted());
  EXPECT_EQ(f.fake.records->get<StartupCell>()->current(), std::optional<bool>(false));
}

// A data folder that exists but cannot be narrowed is reported as such, once:
// it is not a folder that could not be made. (A link to a folder of the
// kernel's, whose mode nobody can change, stands in for one owned by another
// account.)
TEST(SetupApp, ADataFolderThatCannotBeNarrowedIsReportedOnlyAsThat) {
  StartupFixture f;
  std::filesystem::create_directories(f.dir / "xdg-data");
  std::filesystem::create_directory_symlink("/proc/self", f.dir / "xdg-data" / "parlowen");
  const std::string data_home = (f.dir / "xdg-data").string();
  const std::string config_home = (f.dir / "xdg-config").string();
  f.services.data_folder = [&]() -> std::expected<std::filesystem::path, std::string> {
    auto folder = data_location::resolve_data_folder(data_location::system_migration_fs(), [&](const char* name) {
      const std::string_view n(name);
      return n == "XDG_DATA_HOME" ? data_home.c_str() : n == "XDG_CONFIG_HOME" ? config_home.c_str() : nullptr;
    });
    if (!folder) return std::unexpected(std::string(data_location::display_text(folder.error())));
    return *folder;
  };
  testing::LogCapture log;
  ASSERT_TRUE(setup_app(f.app(), f.services).has_value());
  EXPECT_TRUE(log.contains("データフォルダーをほかのユーザーから読めないようにできません: "));
  EXPECT_FALSE(log.contains("データディレクトリを作れません"));
}

TEST(SetupApp, WithoutATrayIconTheProgramRunsWithoutATray) {
  StartupFixture f;
  f.services.tray = nullptr;
  testing::LogCapture log;
  ASSERT_TRUE(setup_app(f.app(), f.services).has_value());
  EXPECT_TRUE(log.contains("トレイのアイコンを作れません: "));
  const auto available = f.fake.records->get<TrayAvailable>();
  ASSERT_NE(available, nullptr);
  EXPECT_FALSE(available->value);
  refresh_tray(f.app(), true);  // does nothing
}

// What a second start hears from the running program.
struct HeardReply final : SecondStartReply {
  std::vector<std::string> lines;
  void say(std::string_view line) override { lines.emplace_back(line); }
};

// A second start after a start without models: the models are checked again,
// and once they pass the program ends to start again with the second start's
// arguments; until then the second start brings the window forward, and the
// page (through the kept reason and "home-updated") and the second start's
// terminal hear why.
TEST(SecondStart, RestartsTheProgramOnceTheModelsAddedAndSaysWhyNotUntilThen) {
  StartupFixture f;
  const auto request = std::make_shared<RestartRequest>();
  f.fake.records->put(request);
  ASSERT_TRUE(setup_app(f.app(), f.services).has_value());
  ASSERT_EQ(f.fake.records->get<StartupCell>()->current(), std::optional<bool>(false));
  const auto last = f.fake.records->get<LastModelCheck>();
  ASSERT_NE(last, nullptr);
  ASSERT_TRUE(last->failure());
  EXPECT_EQ(model_files::display_text(*last->failure()), "models.sha256 が見つかりません");

  // The models in place, one of them since damaged.
  f.make_models_good();
  testing::write_test_file(f.fake.shell->resources / "models/asr/tokens.txt", "damaged");
  ASSERT_TRUE(f.fake.shell->hide_window(kMainWindow).has_value());
  const std::size_t events_before = f.fake.shell->events().size();
  testing::LogCapture log;
  auto reply = std::make_shared<HeardReply>();
  on_second_instance(f.app(), {"/usr/bin/parlowen"}, "/", reply);
  EXPECT_TRUE(f.fake.shell->window(kMainWindow).visible);
  EXPECT_FALSE(f.fake.shell->exit_code());
  const std::string why = "音声モデルはまだ使えません: models/asr/tokens.txt の SHA256 が一致しません（期待 " +
                          f.digest_texts[1] + " / 実際 " + sha256_hex("damaged") + "）";
  EXPECT_TRUE(log.contains(why));
  EXPECT_THAT(reply->lines, ::testing::ElementsAre(why, "直し方は、パルロウェンのホーム画面に出ています"));
  ASSERT_TRUE(last->failure());
  EXPECT_EQ(last->failure()->path, "models/asr/tokens.txt");
  ASSERT_EQ(f.fake.shell->events().size(), events_before + 1);
  EXPECT_EQ(f.fake.shell->events().back().name, "home-updated");

  f.make_models_good();
  ASSERT_TRUE(f.fake.shell->hide_window(kMainWindow).has_value());
  reply = std::make_shared<HeardReply>();
  on_second_instance(f.app(), {"parlowen"}, "/", reply);
  EXPECT_EQ(f.fake.shell->exit_code(), kRestartExitCode);
  EXPECT_EQ(request->args(), std::vector<std::string>{"parlowen"});
  EXPECT_FALSE(f.fake.shell->window(kMainWindow).visible);
  EXPECT_THAT(reply->lines, ::testing::ElementsAre("音声モデルがそろったので、パルロウェンを起動し直します"));
}

TEST(SecondStart, AfterAStartWithGoodModelsOnlyShowsTheWindow) {
  StartupFixture f;
  f.make_models_good();
  const auto request = std::make_shared<RestartRequest>();
  f.fake.records->put(request);
  ASSERT_TRUE(setup_app(f.app(), f.services).has_value());
  ASSERT_TRUE(f.fake.shell->hide_window(kMainWindow).has_value());
  on_second_instance(f.app(), {"/usr/bin/parlowen"}, "/");
  EXPECT_TRUE(f.fake.shell->window(kMainWindow).visible);
  EXPECT_FALSE(f.fake.shell->exit_code());
  EXPECT_FALSE(request->args());
}

}  // namespace
}  // namespace parlowen::app
