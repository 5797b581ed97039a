// The real start of a new version: an installed package whose program is a
// small script, started detached through the link; only the exit is faked.

#include "update/package_install.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/expected.h"
#include "support/test_dir.h"
#include "update/package_fixtures.h"

namespace parlowen::update {
namespace {

using namespace std::chrono_literals;

// Starts for real, records the exit.
class RealStartFakeExit final : public ProcessControl {
 public:
  std::expected<void, UpdaterError> start_detached(const std::filesystem::path& program,
                                                   const std::vector<std::string>& args) override {
    return real_->start_detached(program, args);
  }
  void exit_process(int code) override { exit_code = code; }
  std::optional<int> exit_code;

 private:
  std::shared_ptr<ProcessControl> real_ = make_process_control();
};

TEST(ProcessStart, NewVersionRunsInASessionOfItsOwnWithTheGivenArguments) {
  testing::TempDir dir;
  const std::filesystem::path marker = dir / "started";
  // Writes its arguments, then its /proc stat line (field 6 is the session).
  const std::string script = "#!/bin/sh\nprintf '%s|' \"$@\" > \"$1.args\"\ncat /proc/$$/stat > \"$1.tmp\"\n"
                             "mv \"$1.tmp\" \"$1\"\n";
  const std::string package = testing::make_tar({testing::tar_file("bin/parlowen", script, 0755)});
  RealStartFakeExit process;

  std::filesystem::create_directories(dir / "versions");
  ASSERT_OK(install_package(package, "2.0.0",
                            {dir / "versions", "bin/parlowen", "1.0.0", {marker.string(), "two words"}}, process, {}));
  EXPECT_EQ(process.exit_code, 0);

  for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(std::filesystem::exists(marker)) << "the new version did not run within 10 s";
  EXPECT_EQ(testing::read_test_file(marker.string() + ".args"),
            marker.string() + "|two words|--after-update|" + std::to_string(::getpid()) + "|");
  std::istringstream stat(testing::read_test_file(marker));
  std::string pid, name, state, ppid, pgrp, session;
  stat >> pid >> name >> state >> ppid >> pgrp >> session;
  EXPECT_EQ(session, pid) << "the new version leads a session of its own";
}

}  // namespace
}  // namespace parlowen::update
