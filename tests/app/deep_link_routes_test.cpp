// Deep-link routes: the parser over the link forms a browser or a desktop
// hands over, and the handling that focuses the main window and tells every
// page.
#include "app/deep_link_routes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app_fixture.h"

namespace parlowen::app {
namespace {

using ::testing::ElementsAre;

struct RouteCase {
  const char* link;
  bool settings;
};

TEST(DeepLinkRoute, ParsesEveryFormOfTheSettingsLinkAndNothingElse) {
  const RouteCase cases[] = {
      {"parlowen:settings", true},
      {"parlowen://settings", true},
      {"parlowen:///settings", true},
      {"PARLOWEN://SETTINGS/", true},
      {"parlowen://Settings//", true},
      {"parlowen://settings?x=1#y", true},
      {"parlowen://settings#frag", true},
      {"parlowen://settings/?x", true},
      {" \t parlowen://settings\n", true},
      {"\u3000parlowen://settings\u3000\u2028", true},  // ideographic space and line separator
      {"parlowen://settings/extra", false},
      {"parlowen://settings%2F", false},
      {"parlowen://%73ettings", false},  // escapes are not decoded
      {"parlowen:", false},
      {"parlowen:///", false},
      {"parlowen://?settings", false},
      {"parlowen://#settings", false},
      {"other://settings", false},
      {"parlowen//settings", false},
      {"parlowensettings", false},
      {"parlowe", false},
      {"", false},
      {"parlowen://ｓｅｔｔｉｎｇｓ", false},  // full-width letters are not folded
      {"parlowen://settings\u200b", false},  // zero-width space is not White_Space
      {"parlowen://sett\xffings", false},
  };
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(c.link);
    const auto route = parse_deep_link_route(kDeepLinkScheme, c.link);
    EXPECT_EQ(route.has_value(), c.settings);
    if (route) {
      EXPECT_EQ(*route, DeepLinkRoute::Settings);
    }
  }
}

TEST(DeepLinkRoute, SerialisesAsAJsonString) {
  EXPECT_EQ(serialize_deep_link_route(DeepLinkRoute::Settings), "\"settings\"");
}

TEST(DeepLinkHandling, FocusesAndEmitsOncePerRoutedLinkInOrder) {
  testing::FakeApp fake;
  fake.shell->set_window(kMainWindow, {.visible = false, .minimized = true, .focused = false});
  handle_deep_links(fake.handle(), kDeepLinkScheme,
                    {"parlowen://settings", "parlowen://nothing", "PARLOWEN:settings/"});

  const auto events = fake.shell->events();
  ASSERT_EQ(events.size(), 2u);
  for (const auto& e : events) {
    EXPECT_EQ(e.window, "");  // every window
    EXPECT_EQ(e.name, "deep-link");
    EXPECT_EQ(e.payload, "settings");
  }
  const auto main = fake.shell->window(kMainWindow);
  EXPECT_TRUE(main.visible);
  EXPECT_FALSE(main.minimized);
  EXPECT_TRUE(main.focused);
}

TEST(DeepLinkHandling, ALinkWithoutARouteNeitherShowsNorEmits) {
  testing::FakeApp fake;
  fake.shell->failing.insert("emit");
  handle_deep_links(fake.handle(), kDeepLinkScheme, {"parlowen://elsewhere"});
  EXPECT_TRUE(fake.shell->operations().empty());
  EXPECT_TRUE(fake.shell->events().empty());
}

TEST(DeepLinkHandling, WatchHandlesLaunchLinksThenEveryHandedOverLink) {
  testing::FakeApp fake;
  fake.deep_links = std::make_shared<DeepLinks>(std::vector<std::string>{"/usr/bin/parlowen", "parlowen://settings"});
  watch_deep_links(fake.handle());
  EXPECT_EQ(fake.shell->events().size(), 1u);

  fake.deep_links->hand_over({"/usr/bin/parlowen", "--autostart"});
  EXPECT_EQ(fake.shell->events().size(), 1u);
  fake.deep_links->hand_over({"/usr/bin/parlowen", "parlowen:settings", "parlowen://settings"});
  EXPECT_EQ(fake.shell->events().size(), 3u);
}

}  // namespace
}  // namespace parlowen::app
