// The first hour as the page tells it: the program starts from a folder of
// its own without speech models, and its home screen says to add them and
// then to start the program again. The test adds the stand-in models (the
// fetch command's result), closes the window (into the tray) and starts the
// program again, and the program then dictates into a GTK entry.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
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
  ASSERT_TRUE(eventually([&] {
    const std::string text = page(first.pid());
    return text.find("音声モデルがまだ入っていません") != std::string::npos &&
           text.find("終わったら、パルロウェンを起動し直してください。") != std::string::npos;
  }, 60s)) << page(first.pid()) << "\n" << first.log();

  // The models arrive as the fetch command leaves them: the seven files and their table.
  fs::copy(STAND_IN_RESOURCES, folder / "resources", fs::copy_options::recursive | fs::copy_options::overwrite_existing);

  // Started again the way a newcomer does: the window closed (into the tray,
  // so the first program still runs), then the program started once more.
  // This start ends at once, and a program that dictates takes the first
  // one's place.
  testing::close_main_window(first.pid());
  ASSERT_TRUE(eventually([&] { return !screen.window(kMainTitle, first.pid()).viewable; }, 10s));
  ASSERT_TRUE(first.running());
  Program again(program_file, home_.path());
  again.start();
  int status = -1;
  ASSERT_TRUE(eventually([&] { return ::waitpid(again.pid(), &status, WNOHANG) == again.pid(); }, 20s));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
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
