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
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_run.h"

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

// Only a regular file takes the lines: a link at the trace path is not
// followed (the file it names stays as it was), and a FIFO there is refused
// at once rather than holding the start until someone reads it. The open
// runs in a child, so that one that waits fails by the deadline.
TEST(Trace, RefusesAnythingButARegularFileAtThePath) {
  std::string folder = (std::filesystem::temp_directory_path() / "parlowen-trace-XXXXXX").string();
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  const std::filesystem::path target = std::filesystem::path(folder) / "someone-elses.txt";
  const std::filesystem::path path = std::filesystem::path(folder) / "trace.txt";
  std::ofstream(target) << "kept\n";

  for (const char* at : {"a symbolic link", "a FIFO"}) {
    SCOPED_TRACE(at);
    std::filesystem::remove(path);
    if (at == std::string_view("a FIFO")) {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    } else {
      std::filesystem::create_symlink(target, path);
    }
    const auto opened = testing::exit_code_in_child(
        [&] {
          const bool done = open_trace(path);
          trace_step("after-refusal");
          return done ? 1 : 0;
        },
        std::chrono::seconds(10));
    EXPECT_EQ(opened, 0) << "1: opened; no code: the open waited";

    std::ifstream in(target);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "kept\n");
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace parlowen
