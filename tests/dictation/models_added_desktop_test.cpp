// The first hour as the page tells it: the program starts from a folder of
// its own without speech models, and its home screen says to add them and
// then to start the program again, naming the command that does. The test
// puts the stand-in model files in place without their table, then with the
// table but one file damaged, and each time starts the program again as the
// page says: that start says why in its terminal and brings the window
// forward with the reason and the way to fix it. With the models whole, the
// start after that gives a program that dictates into a GTK entry.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "desktop/program_desktop.h"
#include "desktop/test_display.h"
#include "paste_desktop/paste_target_process.h"
#include "platform/linux/atspi_bus.h"
#include "support/test_dir.h"

namespace parlowen::platform_linux {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using parlowen::testing::eventually;
using parlowen::testing::kMainTitle;
using parlowen::testing::PasteTargetProcess;
using parlowen::testing::Program;
using parlowen::testing::query;
using parlowen::testing::TopWindows;

// The process other than `except` that runs the program file `program`, or 0.
pid_t other_process_of(const fs::path& program, pid_t except) {
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    std::error_code link_ec;
    if (pid != except && fs::read_symlink(entry.path() / "exe", link_ec) == program) return pid;
  }
  return 0;
}

// Ends a process that is not this test's child, by its id.
void end_process(pid_t pid) {
  if (pid <= 0 || ::kill(pid, SIGTERM) != 0) return;
  if (!eventually([&] { return ::kill(pid, 0) != 0; }, 5s)) ::kill(pid, SIGKILL);
}

class ModelsAddedDesktop : public testing::DesktopTest {
 protected:
  testing::TempDir home_;
};

// Starts the program again the way a newcomer does, with the window closed
// into the tray (so the first program still runs); answers what that start
// wrote to its terminal once it has ended, with exit status 0.
std::string start_again(const fs::path& program_file, const fs::path& home, Program& running, TopWindows& screen,
                        const std::string& log_name) {
  const pid_t first = running.pid();
  // The user closes the window they see: a close sent before the window
  // manager maps it would go nowhere.
  EXPECT_TRUE(eventually([&] { return screen.window(kMainTitle, first).viewable; }, 10s)) << "no window to close";
  testing::close_main_window(first);
  EXPECT_TRUE(eventually([&] { return !screen.window(kMainTitle, first).viewable; }, 10s))
      << "the window did not close before " << log_name << "\n" << running.log();
  Program again(program_file, home, log_name);
  again.start();
  int status = -1;
  EXPECT_TRUE(eventually([&] { return ::waitpid(again.pid(), &status, WNOHANG) == again.pid(); }, 20s));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << again.log();
  return again.log();
}

TEST_F(ModelsAddedDesktop, StartingAgainAfterAddingTheModelsGivesADictatingProgram) {
  const fs::path speech = home_ / "speech.wav";
  const std::string say = "espeak-ng -v en -w '" + speech.string() + "' 'hello, this is a voice typing test'";
  ASSERT_EQ(std::system(say.c_str()), 0);
  // The program in a folder of its own, its resource folder without models.
  const fs::path folder = home_ / "program";
  const fs::path program_file = testing::place_program_alone(BARE_PROGRAM, folder);

  testing::TrayPanel panel;  // with a tray, closing the window only hides it
  Program first(program_file, home_.path());
  first.start();
  auto bus = AtspiBus::connect();
  ASSERT_TRUE(bus.has_value()) << "no accessibility bus";
  TopWindows screen;
  const auto page = [&](pid_t pid) { return testing::window_text(*bus, pid, kMainTitle, true); };
  const auto page_says = [&](std::initializer_list<std::string> texts) {
    return eventually([&] {
      const std::string text = page(first.pid());
      for (const std::string& t : texts)
        if (text.find(t) == std::string::npos) return false;
      return true;
    }, 60s);
  };
  // The command that starts it again is the one a terminal finds: here the
  // program's own path (no launcher, not on PATH).
  ASSERT_TRUE(page_says({"音声モデルがまだ入っていません", "終わったら、次のコマンドでパルロウェンを起動し直してください。",
                         program_file.string()}))
      << page(first.pid()) << "\n" << first.log();

  // The six files placed by hand, their table not recorded yet.
  const fs::path resources = folder / "resources";
  fs::copy(fs::path(STAND_IN_RESOURCES) / "models", resources / "models",
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  std::string told = start_again(program_file, home_.path(), first, screen, "again-no-table.log");
  EXPECT_NE(told.find("音声モデルはまだ使えません: models.sha256 が見つかりません"), std::string::npos) << told;
  EXPECT_TRUE(eventually([&] { return screen.window(kMainTitle, first.pid()).viewable; }, 10s))
      << "not brought forward";
  EXPECT_TRUE(page_says({"音声モデルの記録が要ります", "models.sha256 が見つかりません", "parlowen-fetch-models --pin"}))
      << page(first.pid());

  // The table recorded, then one file damaged.
  fs::copy_file(fs::path(STAND_IN_RESOURCES) / "models.sha256", resources / "models.sha256");
  {
    std::ofstream damage(resources / "models/asr/tokens.txt", std::ios::app);
    damage << "damaged";
  }
  told = start_again(program_file, home_.path(), first, screen, "again-damaged.log");
  const std::string mismatch = "models/asr/tokens.txt の SHA256 が一致しません";
  EXPECT_NE(told.find("音声モデルはまだ使えません: " + mismatch), std::string::npos) << told;
  EXPECT_TRUE(eventually([&] { return screen.window(kMainTitle, first.pid()).viewable; }, 10s))
      << "not brought forward";
  EXPECT_TRUE(page_says({"音声モデルを読み込めませんでした", mismatch})) << page(first.pid());

  // The file put right: this start ends at once, and a program that
  // dictates takes the first one's place.
  fs::copy_file(fs::path(STAND_IN_RESOURCES) / "models/asr/tokens.txt", resources / "models/asr/tokens.txt",
                fs::copy_options::overwrite_existing);
  told = start_again(program_file, home_.path(), first, screen, "again.log");
  EXPECT_NE(told.find("音声モデルがそろったので、パルロウェンを起動し直します"), std::string::npos) << told;
  ASSERT_TRUE(eventually([&] { return !first.running(); }, 30s)) << first.log();
  pid_t restarted = 0;
  ASSERT_TRUE(eventually([&] { return (restarted = other_process_of(program_file, first.pid())) != 0; }, 10s))
      << first.log();
  struct Ender {
    pid_t& pid;
    ~Ender() { end_process(pid); }
  } ender{restarted};
  ASSERT_TRUE(testing::wait_until_ready(*bus, restarted)) << page(restarted) << "\n" << first.log();

  testing::TestDisplay keys;
  PasteTargetProcess target(PASTE_TARGET_PROGRAM, "entry", home_ / "target", {});
  ASSERT_NE(target.window(), 0u);
  ASSERT_TRUE(testing::start_recording_with_hotkey(keys, screen, *bus, restarted)) << first.log();
  testing::play_into_microphone(speech);
  testing::press_hotkey(keys);
  EXPECT_TRUE(eventually([&] { return target.text() == "Kit"; }, 30s)) << target.text() << "\n" << first.log();
  const auto outcomes = [&] { return query(first.data() / "history.sqlite3", "SELECT outcome FROM history"); };
  EXPECT_TRUE(eventually([&] { return outcomes() == std::vector<std::vector<std::string>>{{"pasted"}}; }, 10s));
}

}  // namespace
}  // namespace parlowen::platform_linux
