// Starting programs: arguments pass unchanged (no shell), failures to start
// and programs that fail at once are reported.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "platform/linux/factories.h"
#include "support/test_dir.h"

namespace parlowen::platform_linux {
namespace {

// The started program runs on its own: give it up to 5 s to leave its mark.
bool appears(const std::filesystem::path& path) {
  for (int i = 0; i < 500 && !std::filesystem::exists(path); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return std::filesystem::exists(path);
}

TEST(SpawnOpener, PassesArgumentsAsTheyAreWithoutAShell) {
  parlowen::testing::TempDir dir;
  const std::filesystem::path odd = dir / "a b $HOME `x` ; rm -rf";
  auto opener = make_spawn_opener();
  ASSERT_TRUE(opener->spawn({"touch", odd.string()}).has_value());
  EXPECT_TRUE(appears(odd));
  EXPECT_EQ(parlowen::testing::count_entries(dir.path()), 1u);
}

TEST(SpawnOpener, ReportsWhatCannotBeStarted) {
  auto opener = make_spawn_opener();
  const auto missing = opener->spawn({"parlowen-no-such-program"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("parlowen-no-such-program: ")) << missing.error();
  EXPECT_FALSE(opener->spawn({}).has_value());
  EXPECT_FALSE(opener->open("--help").has_value());  // would be an option of xdg-open
}

// A stand-in xdg-open first on PATH, doing what `body` says; PATH comes back after.
class StandInOpener {
 public:
  explicit StandInOpener(const std::string& body) : old_path_(std::getenv("PATH")) {
    const std::filesystem::path script = dir_ / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    ::setenv("PATH", (dir_.path().string() + ":" + old_path_).c_str(), 1);
  }
  ~StandInOpener() { ::setenv("PATH", old_path_.c_str(), 1); }

 private:
  parlowen::testing::TempDir dir_;
  std::string old_path_;
};

TEST(SpawnOpener, AnOpenerThatFailsAtOnceIsAFailedOpen) {
  struct Case {
    const char* name;
    const char* body;
    std::optional<std::string> failure;
  };
  const Case cases[] = {
      {"no viewer for the file", "echo 'x-terminal-emulator: not found' >&2; exit 3",
       "xdg-open: 終了コード 3 で終わりました"},
      {"killed", "kill -KILL $$", "xdg-open: シグナル 9 で終わりました"},
      {"opened", "exit 0", std::nullopt},
      {"a viewer still running after the wait", "sleep 5; exit 3", std::nullopt},
  };
  const auto opener = make_spawn_opener(std::chrono::milliseconds(500));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandInOpener stand_in(c.body);
    const auto opened = opener->open("/tmp/THIRD_PARTY_NOTICES.txt");
    if (c.failure)
      EXPECT_EQ(opened ? std::string("opened") : opened.error(), *c.failure);
    else
      EXPECT_TRUE(opened.has_value()) << opened.error();
  }
}

}  // namespace
}  // namespace parlowen::platform_linux
