#include "common/trace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace parlowen {
namespace {

// The timeline the program benchmark reads: nothing before the file is
// opened, then one line per step, "<steady-clock ns> <step> <id>", with the
// time the step happened; the file is the user's alone.
TEST(Trace, WritesOneLinePerStepWithItsMonotonicTimeOnceOpened) {
  std::string folder = (std::filesystem::temp_directory_path() / "parlowen-trace-XXXXXX").string();
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  const std::filesystem::path path = std::filesystem::path(folder) / "trace.txt";

  trace_step("before-open");
  const auto before = std::chrono::steady_clock::now().time_since_epoch();
  ASSERT_TRUE(open_trace(path));
  trace_step("first-sample", 7);
  trace_step("paste-end");
  const auto after = std::chrono::steady_clock::now().time_since_epoch();

  std::ifstream in(path);
  std::vector<std::string> names;
  std::vector<unsigned long long> ids;
  long long previous = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    long long ns = 0;
    std::string name;
    unsigned long long id = 0;
    ASSERT_TRUE(fields >> ns >> name >> id) << line;
    EXPECT_GE(ns, std::chrono::duration_cast<std::chrono::nanoseconds>(before).count());
    EXPECT_LE(ns, std::chrono::duration_cast<std::chrono::nanoseconds>(after).count());
    EXPECT_GE(ns, previous);
    previous = ns;
    names.push_back(name);
    ids.push_back(id);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"first-sample", "paste-end"}));
  EXPECT_EQ(ids, (std::vector<unsigned long long>{7, 0}));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::filesystem::remove_all(folder);
}

// A link at the trace path is not followed: the file it names stays as it was.
TEST(Trace, RefusesASymbolicLinkAtThePath) {
  std::string folder = (std::filesystem::temp_directory_path() / "parlowen-trace-XXXXXX").string();
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  const std::filesystem::path target = std::filesystem::path(folder) / "someone-elses.txt";
  const std::filesystem::path link = std::filesystem::path(folder) / "trace.txt";
  std::ofstream(target) << "kept\n";
  std::filesystem::create_symlink(target, link);

  EXPECT_FALSE(open_trace(link));
  trace_step("after-refusal");

  std::ifstream in(target);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "kept\n");
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace parlowen
