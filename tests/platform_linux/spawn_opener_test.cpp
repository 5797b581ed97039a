// Starting programs: arguments pass unchanged (no shell), failures are reported.
#include <gtest/gtest.h>

#include <chrono>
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

}  // namespace
}  // namespace parlowen::platform_linux
