// The variables the program sets for itself stay out of the programs it
// starts; one the user set stays theirs.
#include "common/child_environment.h"

#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace parlowen {
namespace {

using ::testing::Contains;
using ::testing::Not;

TEST(ChildEnvironment, LeavesOutOnlyWhatTheProgramSetForItself) {
  ::unsetenv("PARLOWEN_TEST_OWN");
  ::setenv("PARLOWEN_TEST_USERS", "theirs", 1);
  set_own_variable("PARLOWEN_TEST_OWN", "1");
  set_own_variable("PARLOWEN_TEST_USERS", "1");

  EXPECT_STREQ(std::getenv("PARLOWEN_TEST_OWN"), "1");
  EXPECT_STREQ(std::getenv("PARLOWEN_TEST_USERS"), "theirs");
  const std::vector<std::string> child = child_environment();
  EXPECT_THAT(child, Not(Contains(::testing::StartsWith("PARLOWEN_TEST_OWN="))));
  EXPECT_THAT(child, Contains("PARLOWEN_TEST_USERS=theirs"));
  EXPECT_THAT(child, Contains(std::string("PATH=") + std::getenv("PATH")));

  std::vector<std::string> strings = child;
  const std::vector<char*> pointers = null_ended_pointers(strings);
  ASSERT_EQ(pointers.size(), strings.size() + 1);
  EXPECT_EQ(pointers.back(), nullptr);
  EXPECT_EQ(pointers.front(), strings.front().data());
}

}  // namespace
}  // namespace parlowen
