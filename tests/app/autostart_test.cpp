// Start at login: following the setting, and the XDG entry file.
#include "app/autostart.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/fake_autostart.h"
#include "support/test_dir.h"

namespace parlowen::app {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using parlowen::testing::FakeAutostart;
using parlowen::testing::LogCapture;
using parlowen::testing::TempDir;

TEST(SyncAutostart, WritesOnlyWhenTheEntryDiffersOrCannotBeRead) {
  struct Case {
    const char* name;
    bool present;
    bool wanted;
    bool read_fails;
    int writes;
  };
  const Case cases[] = {
      {"already on", true, true, false, 0},
      {"already off", false, false, false, 0},
      {"turn on", false, true, false, 1},
      {"turn off", true, false, false, 1},
      {"unreadable, written anyway", true, true, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAutostart service;
    service.enabled = c.present;
    if (c.read_fails) service.read_failure = "permission denied";
    LogCapture log;
    EXPECT_TRUE(sync_autostart(service, c.wanted).has_value());
    EXPECT_EQ(service.writes, c.writes);
    EXPECT_EQ(service.enabled, c.wanted);
    if (c.read_fails)
      EXPECT_THAT(log.lines(),
                  ElementsAre("自動起動の登録の状態を読めません（設定のとおりに書き直します）: permission denied"));
    else
      EXPECT_THAT(log.lines(), IsEmpty());
  }
}

TEST(SyncAutostart, AFailedChangeIsAnsweredNotLogged) {
  FakeAutostart service;
  service.write_failure = "read-only file system";
  LogCapture log;
  const auto result = sync_autostart(service, true);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "自動起動の登録を変えられません: read-only file system");
  EXPECT_THAT(log.lines(), IsEmpty());
}

TEST(XdgAutostart, AddsAndRemovesItsEntryFile) {
  TempDir dir;
  XdgAutostart service(dir / "config/autostart/parlowen.desktop", "/opt/parlowen/parlowen");
  EXPECT_EQ(service.is_enabled(), false);
  ASSERT_TRUE(service.enable().has_value());  // creates the missing folders
  EXPECT_EQ(service.is_enabled(), true);
  EXPECT_EQ(parlowen::testing::read_test_file(service.entry_path()),
            "[Desktop Entry]\nType=Application\nName=Parlowen\nName[ja]=パルロウェン\n"
            "Comment=Offline voice typing\nComment[ja]=オフラインの音声入力\n"
            "Exec=\"/opt/parlowen/parlowen\" --autostart\nIcon=parlowen\nTerminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  ASSERT_TRUE(service.disable().has_value());
  EXPECT_EQ(service.is_enabled(), false);
  EXPECT_TRUE(service.disable().has_value());  // already gone
}

TEST(XdgAutostart, AnEntrySwitchedOffOrStartingAnotherProgramIsNotOurs) {
  const std::string own = "Exec=\"/opt/p/parlowen\" --autostart\n";
  struct Case {
    const char* name;
    std::string entry;
    std::expected<bool, std::string> want;
  };
  const Case cases[] = {
      {"ours", "[Desktop Entry]\nType=Application\n" + own, true},
      {"hidden", "[Desktop Entry]\n" + own + "Hidden=true\n", false},
      {"switched off by GNOME", "[Desktop Entry]\n" + own + "X-GNOME-Autostart-enabled = false\n", false},
      {"switched on by GNOME", "[Desktop Entry]\n" + own + "X-GNOME-Autostart-enabled=true\nHidden=false\n", true},
      {"key of another group", "[Desktop Entry]\n" + own + "[Desktop Action x]\nHidden=true\n", true},
      {"a version folder", "[Desktop Entry]\nExec=\"/opt/p/0.1.0/bin/parlowen\" --autostart\n",
       std::unexpected(std::string("登録が別のプログラムを起動します（Exec=\"/opt/p/0.1.0/bin/parlowen\" --autostart）"))},
      {"no Exec", "[Desktop Entry]\nType=Application\n",
       std::unexpected(std::string("登録が別のプログラムを起動します（Exec=）"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    parlowen::testing::write_test_file(dir / "parlowen.desktop", c.entry);
    XdgAutostart service(dir / "parlowen.desktop", "/opt/p/parlowen");
    EXPECT_EQ(service.is_enabled(), c.want);
  }
}

TEST(XdgAutostart, StartsTheInstalledProgramThroughItsCurrentLink) {
  TempDir dir;
  const std::filesystem::path root = dir / "lib/parlowen";
  parlowen::testing::write_test_file(root / "0.2.0/bin/parlowen", "");
  std::filesystem::permissions(root / "0.2.0/bin/parlowen", std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add);
  std::filesystem::create_directory_symlink("0.2.0", root / "current");
  EXPECT_EQ(stable_program_path(root / "0.2.0/bin/parlowen"), root / "current/bin/parlowen");
  // The previous version still running after an update starts the new one at login.
  EXPECT_EQ(stable_program_path(root / "0.1.0/bin/parlowen"), root / "current/bin/parlowen");
  // Outside the layout: the executable itself.
  EXPECT_EQ(stable_program_path(dir / "build/parlowen"), dir / "build/parlowen");
  std::filesystem::remove(root / "current");
  std::filesystem::create_directories(root / "current");  // a folder, not the link
  EXPECT_EQ(stable_program_path(root / "0.2.0/bin/parlowen"), root / "0.2.0/bin/parlowen");
}

TEST(XdgAutostart, AFolderInTheWayFailsBothWays) {
  TempDir dir;
  std::filesystem::create_directories(dir / "parlowen.desktop/child");
  XdgAutostart service(dir / "parlowen.desktop", "/opt/parlowen/parlowen");
  EXPECT_FALSE(service.enable().has_value());
  EXPECT_FALSE(service.disable().has_value());
}

TEST(AutostartEntryText, QuotesTheProgramPathForTheExecLine) {
  struct Case {
    const char* name;
    std::string path;
    std::string exec;  // the Exec line's value as written in the file
  };
  const Case cases[] = {
      {"plain", "/opt/p/parlowen", R"("/opt/p/parlowen" --autostart)"},
      {"space", "/home/a b/parlowen", R"("/home/a b/parlowen" --autostart)"},
      {"percent", "/opt/100%/parlowen", R"("/opt/100%%/parlowen" --autostart)"},
      {"quote and dollar", "/opt/\"$x`/p", R"("/opt/\\"\\$x\\`/p" --autostart)"},
      {"backslash", "/opt/a\\b/p", R"("/opt/a\\\\b/p" --autostart)"},
      {"japanese", "/opt/パルロウェン/p", R"("/opt/パルロウェン/p" --autostart)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto text = autostart_entry_text(c.path);
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find("\nExec=" + c.exec + "\n"), std::string::npos) << *text;
  }
  EXPECT_FALSE(autostart_entry_text("/opt/a\nb/parlowen").has_value());  // a line break cannot be carried
}

}  // namespace
}  // namespace parlowen::app
