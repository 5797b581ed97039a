// The licence notices and the sound settings page.
#include "app/system_pages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app_fixture.h"
#include "support/test_dir.h"

namespace parlowen::app {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using parlowen::testing::FakeApp;
using parlowen::testing::LogCapture;
using parlowen::testing::TempDir;

TEST(ThirdPartyNotices, FoundFileIsOpenedAndItsPathAnswered) {
  TempDir dir;
  parlowen::testing::write_test_file(dir / "licenses/THIRD_PARTY_NOTICES.txt", "notices");
  FakeApp fake;
  fake.shell->resources = dir.path();
  const auto expected = (dir / "licenses/THIRD_PARTY_NOTICES.txt").string();
  EXPECT_EQ(third_party_notices_location(fake.handle()), expected);
  EXPECT_TRUE(show_third_party_notices(fake.handle()).has_value());
  EXPECT_THAT(fake.opener->opened, ElementsAre(expected));
}

TEST(ThirdPartyNotices, MissingCases) {
  struct Case {
    const char* name;
    bool resources_fail;
    bool folder_instead;
    const char* log_prefix;
  };
  const Case cases[] = {
      {"no resource folder", true, false, "同梱リソースの場所を取得できません: no resource folder"},
      {"no file", false, false, "第三者ライセンスの表示を見つけられません: "},
      {"a folder of that name", false, true, "第三者ライセンスの表示を見つけられません: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.folder_instead) std::filesystem::create_directories(dir / "licenses/THIRD_PARTY_NOTICES.txt");
    FakeApp fake;
    fake.shell->resources = dir.path();
    fake.shell->resources_fail = c.resources_fail;
    LogCapture log;
    EXPECT_EQ(show_third_party_notices(fake.handle()), std::unexpected(std::string("missing")));
    EXPECT_EQ(third_party_notices_location(fake.handle()), std::unexpected(std::string("missing")));
    EXPECT_THAT(fake.opener->opened, IsEmpty());
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_TRUE(log.lines()[0].starts_with(c.log_prefix)) << log.lines()[0];
  }
}

TEST(ThirdPartyNotices, OpenerThatCannotStartAnswersOpen) {
  TempDir dir;
  parlowen::testing::write_test_file(dir / "licenses/THIRD_PARTY_NOTICES.txt", "notices");
  FakeApp fake;
  fake.shell->resources = dir.path();
  fake.opener->open_fails = true;
  LogCapture log;
  EXPECT_EQ(show_third_party_notices(fake.handle()), std::unexpected(std::string("open")));
  EXPECT_THAT(log.lines(), ElementsAre("第三者ライセンスの表示を開けません: xdg-open: not found"));
}

TEST(ThirdPartyNotices, PathBytesThatAreNotUtf8BecomeReplacementCharacters) {
  TempDir dir;
  const std::filesystem::path odd = dir / "res\xff\xfe";
  parlowen::testing::write_test_file(odd / "licenses/THIRD_PARTY_NOTICES.txt", "notices");
  FakeApp fake;
  fake.shell->resources = odd;
  const auto text = third_party_notices_location(fake.handle());
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, dir.path().string() + "/res\uFFFD\uFFFD/licenses/THIRD_PARTY_NOTICES.txt");
}

TEST(MicrophoneSettings, TriesEachSettingsProgramAndLogsOnlyWhenNoneStarts) {
  FakeApp fake;
  fake.opener->missing_programs = {"gnome-control-center"};
  LogCapture log;
  EXPECT_TRUE(open_microphone_privacy(fake.handle()).has_value());
  EXPECT_EQ(fake.opener->spawned.size(), 2u);
  EXPECT_THAT(log.lines(), IsEmpty());

  fake.opener->missing_programs.insert("pavucontrol");
  EXPECT_EQ(open_microphone_privacy(fake.handle()), std::unexpected(std::string("open")));
  EXPECT_THAT(log.lines(), ElementsAre("システムのマイク設定を開けません: pavucontrol: not found"));
}

// The command the home screen names: the short one only when PATH finds it,
// else the launcher's or the installed script's full path.
TEST(SpeechModelsHelp, NamesTheCommandAsTheShellFindsIt) {
  TempDir dir;
  const auto script = [&](const std::filesystem::path& file) {
    parlowen::testing::write_test_file(file, "#!/bin/sh\n");
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
  };
  const auto home = dir / "home";
  const auto program_dir = dir / "lib/current/bin";
  script(program_dir / "parlowen-fetch-models");
  const auto resources = dir / "lib/current/resources";
  std::filesystem::create_directories(resources / "models");
  parlowen::testing::write_test_file(dir / "plain/parlowen-fetch-models", "not executable");

  struct Case {
    const char* name;
    std::string path;
    bool launcher;
    std::string want;
  };
  const std::string launcher = (home / ".local/bin/parlowen-fetch-models").string();
  const Case cases[] = {
      {"launcher folder on PATH", "/usr/bin:" + (home / ".local/bin").string(), true, "parlowen-fetch-models"},
      {"launcher folder not on PATH", "/usr/bin:/bin", true, launcher},
      {"a file that cannot run does not count", (dir / "plain").string(), true, launcher},
      {"no launcher: the installed script", "", false, (program_dir / "parlowen-fetch-models").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(home);
    if (c.launcher) script(home / ".local/bin/parlowen-fetch-models");
    const SpeechModelsHelp help = speech_models_help(resources, c.path, home, program_dir);
    EXPECT_EQ(help.fetch_command, c.want);
    EXPECT_EQ(help.models_folder, (resources / "models").string());
    EXPECT_FALSE(help.recorded);
  }
  parlowen::testing::write_test_file(resources / "models.sha256", "");
  EXPECT_TRUE(speech_models_help(resources, "", home, program_dir).recorded);

  // A path the user pastes into a terminal stays one word there.
  const auto odd_home = dir / "it's home";
  script(odd_home / ".local/bin/parlowen-fetch-models");
  EXPECT_EQ(speech_models_help(resources, "", odd_home, program_dir).fetch_command,
            "'" + dir.path().string() + "/it'\\''s home/.local/bin/parlowen-fetch-models'");
}

}  // namespace
}  // namespace parlowen::app
