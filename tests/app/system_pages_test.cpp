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
  // One entry, although the location was asked for first: only the show call reaches the opener,
  // and it passes on the same text that the lookup answers.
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
    // A directory takes the name of the notices file, so a bare check that the path exists would
    // pass; both calls must still answer "missing".
    if (c.folder_instead) std::filesystem::create_directories(dir / "licenses/THIRD_PARTY_NOTICES.txt");
    FakeApp fake;
    fake.shell->resources = dir.path();
    fake.shell->resources_fail = c.resources_fail;
    LogCapture log;
    EXPECT_EQ(show_third_party_notices(fake.handle()), std::unexpected(std::string("missing")));
    EXPECT_EQ(third_party_notices_location(fake.handle()), std::unexpected(std::string("missing")));
    EXPECT_THAT(fake.opener->opened, IsEmpty());
    // The two failing calls leave two lines between them, so showing the notices must not log its
    // failed lookup a second time.
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_TRUE(log.lines()[0].starts_with(c.log_prefix)) << log.lines()[0];
  }
}

TEST(ThirdPartyNotices, OpenerThatCannotStartAnswersOpen) {
  TempDir dir;
  parlowen::testing::write_test_file(dir / "licenses/THIRD_PARTY_NOTICES.txt", "notices");
  FakeApp fake;
  fake.shell->resources = dir.path();
  // The file is in place, so the lookup succeeds and the failure comes from the opener. It has its
  // own answer, "open", while the cause goes to the log only.
  fake.opener->open_fails = true;
  LogCapture log;
  EXPECT_EQ(show_third_party_notices(fake.handle()), std::unexpected(std::string("open")));
  EXPECT_THAT(log.lines(), ElementsAre("第三者ライセンスの表示を開けません: xdg-open: not found"));
}

TEST(ThirdPartyNotices, PathBytesThatAreNotUtf8BecomeReplacementCharacters) {
  TempDir dir;
  // A file name on Linux is a string of bytes and need not be UTF-8. Neither 0xFF nor 0xFE can
  // occur in UTF-8, so each becomes one U+FFFD and the answer ends its folder name with two. The
  // file itself is still found, because the lookup works on the path and not on the converted
  // text.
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
  // The first program is missing and the second starts, so the call succeeds without a log line.
  // The count of two shows that the fake also records the attempt that failed.
  fake.opener->missing_programs = {"gnome-control-center"};
  LogCapture log;
  EXPECT_TRUE(open_microphone_privacy(fake.handle()).has_value());
  EXPECT_EQ(fake.opener->spawned.size(), 2u);
  EXPECT_THAT(log.lines(), IsEmpty());

  // With both programs missing there is nothing left to try; the single log line carries the
  // failure of the last one tried.
  fake.opener->missing_programs.insert("pavucontrol");
  EXPECT_EQ(open_microphone_privacy(fake.handle()), std::unexpected(std::string("open")));
  EXPECT_THAT(log.lines(), ElementsAre("システムのマイク設定を開けません: pavucontrol: not found"));
}

// The commands the home screen names: the short ones only when PATH finds
// them, else the launchers' or the installed files' full paths.
TEST(SpeechModelsHelp, NamesTheCommandsAsTheShellFindsThem) {
  TempDir dir;
  // Writes a file its owner may run. The execute permission matters, because the search on PATH
  // passes over files that lack it.
  const auto script = [&](const std::filesystem::path& file) {
    parlowen::testing::write_test_file(file, "#!/bin/sh\n");
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
  };
  const auto home = dir / "home";
  const auto program = dir / "lib/current/bin/parlowen";
  script(program);
  script(program.parent_path() / "parlowen-fetch-models");
  const auto resources = dir / "lib/current/resources";
  std::filesystem::create_directories(resources / "models");
  // These carry the right names but no execute permission, for the case whose PATH holds only this
  // folder.
  parlowen::testing::write_test_file(dir / "plain/parlowen-fetch-models", "not executable");
  parlowen::testing::write_test_file(dir / "plain/parlowen", "not executable");

  struct Case {
    const char* name;
    std::string path;
    bool launchers;
    std::string fetch;
    std::string start;
  };
  const std::string launchers = (home / ".local/bin").string();
  // The cases go down the order of preference: the short name if PATH finds a program that can
  // run, then the full path of the launcher in the home folder, then the files beside the running
  // program.
  const Case cases[] = {
      {"launcher folder on PATH", "/usr/bin:" + launchers, true, "parlowen-fetch-models", "parlowen"},
      {"launcher folder not on PATH", "/usr/bin:/bin", true, launchers + "/parlowen-fetch-models",
       launchers + "/parlowen"},
      {"a file that cannot run does not count", (dir / "plain").string(), true,
       launchers + "/parlowen-fetch-models", launchers + "/parlowen"},
      {"no launchers: the installed files", "", false, (program.parent_path() / "parlowen-fetch-models").string(),
       program.string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The home folder outlives a single case, so launchers made for an earlier one would still be
    // found by the last case, which needs them gone.
    std::filesystem::remove_all(home);
    if (c.launchers) {
      script(home / ".local/bin/parlowen-fetch-models");
      script(home / ".local/bin/parlowen");
    }
    const SpeechModelsHelp help = speech_models_help(resources, c.path, home, program);
    EXPECT_EQ(help.fetch_command, c.fetch);
    EXPECT_EQ(help.start_command, c.start);
    EXPECT_EQ(help.models_folder, (resources / "models").string());
  }

  // A path the user pastes into a terminal stays one word there.
  const auto odd_home = dir / "it's home";
  script(odd_home / ".local/bin/parlowen-fetch-models");
  // The apostrophe would end a single-quoted word, so it is written as '\'' (close the quote, an
  // escaped apostrophe, open it again), and it's home becomes 'it'\''s home'. The paths in the
  // cases above need no quoting and are answered bare.
  EXPECT_EQ(speech_models_help(resources, "", odd_home, program).fetch_command,
            "'" + dir.path().string() + "/it'\\''s home/.local/bin/parlowen-fetch-models'");
}

// Whether the models were recorded, and whether any file of the downloads is
// in place (the voice-activity model comes with the program and does not count).
TEST(SpeechModelsHelp, TellsRecordedAndPlacedModelsApart) {
  TempDir dir;
  const auto resources = dir / "resources";
  // Asks afresh on each call, so every check below sees the files as they are on disk at that
  // moment.
  const auto help = [&] { return speech_models_help(resources, "", dir / "home", dir / "bin/parlowen"); };
  parlowen::testing::write_test_file(resources / "models/vad/silero_vad.onnx", "vad");
  EXPECT_FALSE(help().recorded);
  EXPECT_FALSE(help().placed);
  parlowen::testing::write_test_file(resources / "models/asr-reazonspeech/tokens.txt", "tokens");
  EXPECT_TRUE(help().placed);
  EXPECT_FALSE(help().recorded);
  // An empty file is enough: "recorded" depends on the list being there and not on what it says.
  parlowen::testing::write_test_file(resources / "models.sha256", "");
  EXPECT_TRUE(help().recorded);
}

}  // namespace
}  // namespace parlowen::app
