// The user's files stay theirs on the desktop: the program (beside the
// stand-in speech models) starts under the usual umask 022 over a data folder
// an earlier version left open to others (folder 0755, settings.json and
// history.sqlite3 0644), the user dictates once into a GTK entry, and then
// every folder the program keeps (the data folder, the web view's folder in
// it, the cache folder and the web view's folder there) is 0700 and every
// file directly in the data folder (settings, database and its journal
// files) is 0600.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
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
using parlowen::testing::mode_of;
using parlowen::testing::PasteTargetProcess;
using parlowen::testing::Program;
using parlowen::testing::query;
using parlowen::testing::ScopedUmask;
using parlowen::testing::TopWindows;

// Every entry below `folder` (links not followed) with its permission bits.
std::map<std::string, int> modes_below(const fs::path& folder) {
  std::map<std::string, int> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0)
      out[fs::relative(it->path(), folder).string()] = static_cast<int>(st.st_mode & 07777);
  }
  return out;
}

class PrivateFilesDesktop : public testing::DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    if (IsSkipped()) return;
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache != nullptr) old_cache_ = cache;
    ::setenv("XDG_CACHE_HOME", (home_ / "cache").c_str(), 1);
  }
  void TearDown() override {
    if (old_cache_)
      ::setenv("XDG_CACHE_HOME", old_cache_->c_str(), 1);
    else
      ::unsetenv("XDG_CACHE_HOME");
  }

  testing::TempDir home_;
  std::optional<std::string> old_cache_;
};

TEST_F(PrivateFilesDesktop, AfterADictationEveryFolderIs0700AndEveryDataFile0600) {
  const fs::path speech = home_ / "speech.wav";
  const std::string say = "espeak-ng -v en -w '" + speech.string() + "' 'hello, this is a voice typing test'";
  ASSERT_EQ(std::system(say.c_str()), 0);

  Program program(PARLOWEN_PROGRAM, home_.path());
  {
    // The state an earlier version leaves under umask 022.
    const ScopedUmask umask(022);
    fs::create_directories(program.data());
    testing::write_test_file(program.data() / "settings.json", "{}");
    testing::write_test_file(program.data() / "history.sqlite3", "");
    ASSERT_EQ(mode_of(program.data()), 0755);
    ASSERT_EQ(mode_of(program.data() / "settings.json"), 0644);
    program.start();  // inherits the umask
  }

  auto bus = AtspiBus::connect();
  ASSERT_TRUE(bus.has_value()) << "no accessibility bus";
  testing::TestDisplay keys;
  TopWindows screen;
  ASSERT_TRUE(eventually([&] { return screen.window(kMainTitle, program.pid()).viewable; }, 60s)) << program.log();

  PasteTargetProcess target(PASTE_TARGET_PROGRAM, "entry", home_ / "target", {});
  ASSERT_NE(target.window(), 0u);
  ASSERT_TRUE(testing::start_recording_with_hotkey(keys, screen, *bus, program.pid())) << program.log();
  testing::play_into_microphone(speech);
  testing::press_hotkey(keys);
  const auto outcomes = [&] { return query(program.data() / "history.sqlite3", "SELECT outcome FROM history"); };
  ASSERT_TRUE(eventually([&] { return outcomes() == std::vector<std::vector<std::string>>{{"pasted"}}; }, 30s))
      << program.log();
  EXPECT_EQ(target.text(), "Kit");

  // The first finished dictation saves the settings (the first-run guide has
  // been shown), so the file an earlier version wrote has been replaced.
  const auto data = modes_below(program.data());
  std::string listing;
  for (const auto& [name, mode] : data) listing += fmt::format("{:04o} {}\n", mode, name);
  EXPECT_EQ(mode_of(program.data()), 0700);
  for (const char* own : {"settings.json", "history.sqlite3"}) {
    ASSERT_TRUE(data.contains(own)) << listing;
    EXPECT_EQ(data.at(own), 0600) << own;
  }
  // Everything directly in the data folder: the program's own files (the
  // database's companions included) and folders. What WebKit makes inside
  // its own folder is its business: nobody else can reach it.
  for (const auto& [name, mode] : data) {
    if (name.contains('/')) continue;
    EXPECT_EQ(mode, fs::is_directory(fs::symlink_status(program.data() / name)) ? 0700 : 0600) << name;
  }
  for (const fs::path& folder : {program.data() / "webkit", home_ / "cache" / "parlowen",
                                 home_ / "cache" / "parlowen" / "webkit"})
    EXPECT_EQ(mode_of(folder), 0700) << folder;
  if (HasFailure()) std::cerr << "--- the data folder:\n" << listing << "--- the program's log:\n" << program.log();
  std::cout << "the data folder after a dictation:\n" << listing;
}

}  // namespace
}  // namespace parlowen::platform_linux
