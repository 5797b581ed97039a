// The start-up outcome cell.
#include "app/startup_cell.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/records.h"

namespace parlowen::app {
namespace {

TEST(StartupCell, ReadersBeforeAndAfterThePublishGetTheValue) {
  StartupCell cell;
  EXPECT_EQ(cell.current(), std::nullopt);
  EXPECT_EQ(cell.wait_for(std::chrono::milliseconds(0)), std::nullopt);
  std::vector<bool> early;
  cell.when_ready([&](bool ok) { early.push_back(ok); });
  EXPECT_TRUE(early.empty());

  std::thread waiter([&] { EXPECT_EQ(cell.wait_for(std::chrono::seconds(10)), false); });
  cell.publish(false);
  waiter.join();
  EXPECT_EQ(early, std::vector<bool>{false});

  std::vector<bool> late;
  cell.when_ready([&](bool ok) { late.push_back(ok); });
  EXPECT_EQ(late, std::vector<bool>{false});
  EXPECT_EQ(early.size(), 1u);  // called once only
}

TEST(Records, AbsentIsToldApartFromNeverRegistered) {
  Records records;
  EXPECT_EQ(records.find<StartupCell>(), std::nullopt);
  records.put<StartupCell>(nullptr);
  ASSERT_TRUE(records.find<StartupCell>().has_value());
  EXPECT_EQ(*records.find<StartupCell>(), nullptr);
  auto cell = std::make_shared<StartupCell>();
  records.put(cell);
  EXPECT_EQ(records.get<StartupCell>(), cell);
  EXPECT_EQ(records.get<int>(), nullptr);
}

}  // namespace
}  // namespace parlowen::app
