// The tray menu in the order a tray host shows it.
#include "app/tray.h"

#include <gtest/gtest.h>

namespace parlowen::app {
namespace {

TEST(TrayMenu, OpenComesFirstFollowedByASeparator) {
  const std::vector<TrayMenuEntry> entries = {
      TrayCheckItem{"tray-formatting", "整形する", true, true},
      TraySeparator{},
      TrayPlainItem{"tray-repaste", "直前の結果を元の場所に貼り付け", false},
      TrayPlainItem{"open", "画面を開く", true},
      TrayPlainItem{"quit", "終了", true},
  };
  const std::vector<TrayMenuEntry> want = {
      TrayPlainItem{"open", "画面を開く", true},
      TraySeparator{},
      TrayCheckItem{"tray-formatting", "整形する", true, true},
      TraySeparator{},
      TrayPlainItem{"tray-repaste", "直前の結果を元の場所に貼り付け", false},
      TrayPlainItem{"quit", "終了", true},
  };
  EXPECT_EQ(host_menu_order(entries), want);
  // Without an "open" entry nothing moves.
  const std::vector<TrayMenuEntry> without = {TrayPlainItem{"quit", "終了", true}};
  EXPECT_EQ(host_menu_order(without), without);
}

}  // namespace
}  // namespace parlowen::app
