// Picking the program's links out of argument lists.
#include "app/deep_links.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace parlowen::app {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(SchemeLinks, KeepsOnlyArgumentsOfTheScheme) {
  EXPECT_THAT(scheme_links({"/usr/bin/parlowen", "parlowen://settings", "--autostart", "PARLOWEN:settings",
                            "parlowen", "parlowensettings", "https://example.com", "xparlowen://a", "parlowen:",
                            " \tparlowen://settings\n", "\u3000parlowen:settings", "\xffparlowen:settings"},
                           "parlowen"),
              ElementsAre("parlowen://settings", "PARLOWEN:settings", "parlowen:", " \tparlowen://settings\n",
                          "\u3000parlowen:settings"));
}

TEST(DeepLinks, LaunchLinksAndHandOver) {
  DeepLinks links({"/usr/bin/parlowen", "parlowen://settings"});
  EXPECT_THAT(links.launch_links(), ElementsAre("parlowen://settings"));

  std::vector<std::vector<std::string>> reported;
  links.hand_over({"/usr/bin/parlowen", "parlowen://a"});  // no listener yet: dropped
  links.on_open_urls([&](const std::vector<std::string>& urls) { reported.push_back(urls); });
  links.hand_over({"/usr/bin/parlowen"});  // nothing to report
  links.hand_over({"/usr/bin/parlowen", "parlowen://a", "parlowen://b"});
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_THAT(reported[0], ElementsAre("parlowen://a", "parlowen://b"));
  EXPECT_THAT(DeepLinks({"/usr/bin/parlowen"}).launch_links(), IsEmpty());
}

}  // namespace
}  // namespace parlowen::app
