// The pill's first frame on the screen carries its painted state, also after
// the pill has been hidden for a while with the main window in the tray (a
// page hidden that long paints late once shown). The test watches the pill's
// X window from its own connection as fast as the server answers, and reads
// the window's pixels as soon as it is seen (mapped, not held transparent):
// they must already show the recording (its red dot and its light texts on
// the dark body), neither an empty window nor the notice the pill showed
// before.
//
// The program runs beside the stand-in speech models, with its main window
// closed into a stand-in tray and a GTK entry in front.
#include <chrono>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/program_desktop.h"
#include "desktop/test_display.h"
#include "paste_desktop/paste_target_process.h"
#include "platform/linux/atspi_bus.h"
#include "support/test_dir.h"

namespace parlowen::testing {
namespace {

using namespace std::chrono_literals;
using platform_linux::AtspiBus;

// Long enough for the late paint: it shows after half a minute of rest.
constexpr auto kRest = 30s;

// What a picture of the pill holds, counted over its pixels inside the
// round ends, where only the body and what is on it show.
struct PillPixels {
  bool read = false;  // the window's pixels could be read
  int red = 0;        // the recording's dot (and level bars)
  int light = 0;      // texts and the stop button's label
  int dark = 0;       // the body
};

std::ostream& operator<<(std::ostream& out, const PillPixels& p) {
  if (!p.read) return out << "the window's pixels could not be read";
  return out << "red " << p.red << ", light " << p.light << ", dark body " << p.dark;
}

PillPixels count(const TopWindows::Pixels& picture) {
  PillPixels p;
  p.read = !picture.rgb.empty();
  for (int y = 4; y < picture.height - 4; ++y)
    for (int x = picture.height / 2; x < picture.width - picture.height / 2; ++x) {
      const std::uint32_t c = picture.rgb[static_cast<std::size_t>(y * picture.width + x)];
      const int r = static_cast<int>(c >> 16), g = static_cast<int>((c >> 8) & 0xff), b = static_cast<int>(c & 0xff);
      p.red += r > 180 && g < 110 && b < 110;
      p.light += r > 150 && g > 150 && b > 150;
      p.dark += r > 15 && r < 45 && g > 15 && g < 45 && b > 15 && b < 45;
    }
  return p;
}

class PillFirstFrame : public DesktopTest {};

TEST_F(PillFirstFrame, ShowsTheRecordingAfterTheMainWindowRestedInTheTray) {
  TempDir home;
  TrayPanel panel;  // the tray the main window closes into
  auto bus = AtspiBus::connect();
  ASSERT_TRUE(bus.has_value()) << "no accessibility bus";
  Program program(PARLOWEN_PROGRAM, home.path());
  TestDisplay keys;
  TopWindows windows;
  // The window manager closes only a window it shows.
  ASSERT_NO_FATAL_FAILURE(start_until_ready(program, *bus, windows));
  close_main_window(program.pid());
  ASSERT_TRUE(eventually([&] { return !windows.window(kMainTitle, program.pid()).viewable; }, 10s))
      << "the main window did not close";
  ASSERT_TRUE(program.running()) << "the program ended instead of closing into the tray:\n" << program.log();

  PasteTargetProcess target(PASTE_TARGET_PROGRAM, "entry", home.path() / "target", {});
  ASSERT_NE(target.window(), 0u);

  // A silent recording: the recording pill, then its notice, then nothing.
  press_hotkey(keys);
  ASSERT_TRUE(eventually([&] { return pill_shows_recording(windows, *bus, program.pid()); }, 20s))
      << describe_pill(windows, *bus, program.pid());
  const unsigned long pill = windows.id(kPillTitle, program.pid());
  ASSERT_NE(pill, 0u);
  press_hotkey(keys);
  ASSERT_TRUE(eventually([&] { return read_pill(*bus, program.pid()).text.find("声が聞き取れませんでした") !=
                                      std::string::npos; },
                         10s))
      << describe_pill(windows, *bus, program.pid());
  ASSERT_TRUE(eventually([&] { return !windows.seen(pill); }, 10s)) << "the notice stayed";

  std::this_thread::sleep_for(kRest);
  press_hotkey(keys);
  // As fast as the server answers: the pixels of the first look that finds the pill seen.
  std::optional<PillPixels> first;
  for (const auto until = std::chrono::steady_clock::now() + 10s; !first && std::chrono::steady_clock::now() < until;)
    if (windows.seen(pill)) first = count(windows.pixels(pill));
  ASSERT_TRUE(first.has_value()) << "the pill did not show";
  EXPECT_GT(first->red, 20) << "the first frame does not show the recording: " << *first;
  EXPECT_GT(first->light, 20) << "the first frame shows no text: " << *first;
  EXPECT_GT(first->dark, 1000) << "the first frame shows no body: " << *first;
  // It goes on showing the recording.
  EXPECT_TRUE(eventually([&] { return pill_shows_recording(windows, *bus, program.pid()); }, 5s))
      << describe_pill(windows, *bus, program.pid());

  keys.press("Escape");
  keys.release("Escape");
  keys.sync();
  if (HasFailure()) std::cerr << "--- the program's log:\n" << program.log();
}

}  // namespace
}  // namespace parlowen::testing
