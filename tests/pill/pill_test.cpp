// Pill payloads and placement: exact JSON and exact pixels.

#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "pill/pill_state.h"
#include "pill/placement.h"

namespace parlowen::pill {
namespace {

TEST(PillState, PayloadKeysInOrder) {
  struct Case {
    PillState state;
    const char* json;
  };
  const Case cases[] = {
      {PillState::recording(7, 1'700'000'000'123),
       R"({"kind":"recording","recordingId":7,"startedAtMs":1700000000123,"limitMs":300000})"},
      {PillState::notice("microphone-lost-no-text"), R"({"kind":"notice","reason":"microphone-lost-no-text"})"},
      {PillState::processing(), R"({"kind":"processing"})"},
      {PillState::prompt(3, "こうせい", "校正"), R"({"kind":"prompt","promptId":3,"before":"こうせい","after":"校正"})"},
      {PillState::registered("a\"b", "c"), R"({"kind":"registered","before":"a\"b","after":"c"})"},
      {PillState::registered_disabled("x", "y"), R"({"kind":"registered-disabled","before":"x","after":"y"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(to_json(c.state).dump(), c.json);
  }
  EXPECT_EQ(pill_level_json(4, 0.0f).dump(), R"({"recordingId":4,"level":0.0})");
}

Monitor monitor(Rect area, Rect work, double scale = 1.0) { return Monitor{area, work, scale}; }

TEST(PillPlacement, ScalesAndCentresOnTheWorkArea) {
  struct Case {
    const char* name;
    Monitor monitor;
    Rect want;
  };
  const Case cases[] = {
      {"scale 1", monitor({0, 0, 1920, 1080}, {0, 0, 1920, 1040}), {770, 920, 380, 56}},
      {"scale 1.5", monitor({0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.5), {675, 860, 570, 84}},
      {"scale 1.25 rounds 70 and 80", monitor({0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.25), {722, 890, 475, 70}},
      // (1281 - 380) / 2 = 450.5 truncates toward zero.
      {"second monitor, odd width", monitor({1920, 0, 1281, 1024}, {1920, 24, 1281, 1000}), {2370, 904, 380, 56}},
      // (100 - 380) / 2 = -140 exactly; a negative odd difference truncates toward zero too.
      {"narrower than the pill", monitor({-101, 0, 101, 200}, {-101, 0, 101, 200}), {-240, 80, 380, 56}},
      {"absurd scale saturates", monitor({0, 0, 10, 10}, {0, 0, 10, 10}, 1e12),
       {-1073741818, -2147483647 - 1, 2147483647, 2147483647}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pill_rect(c.monitor), c.want);
  }
}

TEST(PillPlacement, ChoosesTheTargetsMonitorElseThePrimary) {
  const Monitor left = monitor({0, 0, 1920, 1080}, {0, 0, 1920, 1040});
  const Monitor right = monitor({1920, 0, 2560, 1440}, {1920, 0, 2560, 1400}, 1.5);
  const std::vector<Monitor> both{left, right};
  // The primary as the shell names it may differ in detail from its list entry.
  Monitor primary_named = left;
  primary_named.scale = 2.0;
  struct Case {
    const char* name;
    std::optional<Rect> target;
    std::vector<Monitor> list;
    std::optional<Monitor> primary;
    std::optional<Monitor> want;
  };
  const Case cases[] = {
      {"target on the second monitor", right.area, both, left, right},
      {"target gone", std::nullopt, both, left, left},
      {"target matches no monitor", Rect{5, 5, 5, 5}, both, right, right},
      {"primary's list entry wins over the primary itself", std::nullopt, both, primary_named, left},
      {"primary missing from the list", std::nullopt, {right}, left, left},
      {"no list, no primary", right.area, {}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(choose_pill_monitor(c.target, c.list, c.primary), c.want);
  }
}

}  // namespace
}  // namespace parlowen::pill
