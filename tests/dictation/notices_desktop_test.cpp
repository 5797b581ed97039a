// The licence button of the program itself when the desktop has no viewer for
// the notices file: xdg-open (a stand-in first on the program's PATH) starts
// but fails, as it does when "x-terminal-emulator: not found", and the
// settings page then says where the file is, so the user can open it.
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "desktop/program_desktop.h"
#include "desktop/test_display.h"
#include "platform/linux/atspi_bus.h"
#include "support/test_dir.h"

namespace parlowen::platform_linux {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using parlowen::testing::eventually;
using parlowen::testing::kMainTitle;
using parlowen::testing::Program;

class NoticesDesktop : public testing::DesktopTest {
 protected:
  testing::TempDir home_;
};

TEST_F(NoticesDesktop, AnOpenerThatFailsLeadsToTheFilesPath) {
  const fs::path program_file = testing::place_program_alone(BARE_PROGRAM, home_ / "program");
  const fs::path notices = program_file.parent_path() / "resources/licenses/THIRD_PARTY_NOTICES.txt";
  testing::write_test_file(notices, "notices\n");
  const fs::path opener = home_ / "bin/xdg-open";
  testing::write_test_file(opener, "#!/bin/sh\necho 'x-terminal-emulator: not found' >&2\nexit 3\n");
  fs::permissions(opener, fs::perms::owner_all);

  // The program takes the PATH it is started with.
  const std::string old_path = std::getenv("PATH");
  ::setenv("PATH", ((home_ / "bin").string() + ":" + old_path).c_str(), 1);
  Program program(program_file, home_.path());
  program.start();
  ::setenv("PATH", old_path.c_str(), 1);

  auto bus = AtspiBus::connect();
  ASSERT_TRUE(bus.has_value()) << "no accessibility bus";
  const auto press = [&](const std::string& name) {
    const auto button =
        testing::wait_for_control(*bus, program.pid(), kMainTitle, ATSPI_ROLE_PUSH_BUTTON, name, 60s);
    return button && testing::do_action(*button);
  };
  ASSERT_TRUE(press("設定")) << program.log();
  ASSERT_TRUE(press("使っているソフトウェアのライセンス")) << program.log();
  const auto page = [&] { return testing::window_text(*bus, program.pid(), kMainTitle, true); };
  EXPECT_TRUE(eventually([&] {
    const std::string text = page();
    return text.find("ライセンスのファイルを開くアプリが見つかりません") != std::string::npos &&
           text.find(notices.string()) != std::string::npos;
  }, 20s)) << page() << "\n" << program.log();
  EXPECT_NE(program.log().find("第三者ライセンスの表示を開けません: xdg-open: 終了コード 3 で終わりました"), std::string::npos)
      << program.log();
}

}  // namespace
}  // namespace parlowen::platform_linux
