// The start cue in a room: what the speaker plays comes back into the
// microphone some 25 ms later (a loopback from the speaker's monitor into the
// microphone's feed, as when the user dictates without headphones). The cue
// plays as each recording starts, and the pill's level bars show what is
// being recorded: with the echo taken out of the recording's first second,
// the bars of a silent recording stay low while the cue plays.
//
// The program runs beside the stand-in speech models, with a GTK entry in
// front, in the session's sound server (tests/desktop/session.sh).
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desktop/program_desktop.h"
#include "desktop/test_display.h"
#include "paste_desktop/paste_target_process.h"
#include "platform/linux/atspi_bus.h"
#include "pulse/echo_room.h"
#include "support/test_dir.h"

namespace parlowen::testing {
namespace {

using namespace std::chrono_literals;
using platform_linux::AtspiBus;

// The room, for as long as the test runs (the tests of a session run one
// after another, so no other test hears it).
class EchoRoom {
 public:
  EchoRoom() {
    std::string command = "pactl load-module";
    for (const char* arg : kEchoRoomModule) command += std::string(" ") + arg;
    FILE* out = popen(command.c_str(), "r");
    if (out == nullptr) return;
    char line[64] = {};
    if (std::fgets(line, sizeof line, out) != nullptr) module_ = std::string(line, std::strcspn(line, "\n"));
    if (pclose(out) != 0) module_.clear();
  }
  ~EchoRoom() {
    if (!module_.empty()) (void)std::system(("pactl unload-module " + module_).c_str());
  }
  EchoRoom(const EchoRoom&) = delete;
  EchoRoom& operator=(const EchoRoom&) = delete;
  [[nodiscard]] bool open() const { return !module_.empty(); }

 private:
  std::string module_;
};

// The tallest bar of the pill's level meter in a picture of the pill, in
// pixels: the longest vertical run of the meter's red, right of the
// recording's dot.
int tallest_level_bar(const TopWindows::Pixels& picture) {
  const auto red = [&](int x, int y) {
    const std::uint32_t c = picture.rgb[static_cast<std::size_t>(y * picture.width + x)];
    const int r = static_cast<int>(c >> 16), g = static_cast<int>((c >> 8) & 0xff), b = static_cast<int>(c & 0xff);
    return r > 180 && g < 110 && b < 110;
  };
  int tallest = 0;
  for (int x = picture.height; x < picture.width; ++x) {
    int run = 0;
    for (int y = 0; y < picture.height; ++y) {
      run = red(x, y) ? run + 1 : 0;
      tallest = std::max(tallest, run);
    }
  }
  return tallest;
}

class EchoRoomDesktop : public DesktopTest {};

// The bars are 8 px high for silence and 32 px at full level. Six silent
// recordings: the first teaches the canceller the room (it is kept for the
// process), and the median of the other five must stay at a third of the
// meter or below. Here the program keeps them at 8 to 11 px; without the
// canceller they reach 32 px, and with the microphone lined up by when its
// blocks arrived (no lead of the reference) medians of 19 to 26 px. One
// recording alone is not asked for: the canceller's result moves by 10 dB and
// more from one recording to the next (bench/README.md).
TEST_F(EchoRoomDesktop, TheStartCueDoesNotShowInTheLevelOfASilentRecording) {
  TempDir home;
  const std::filesystem::path speech = home.path() / "speech.wav";
  ASSERT_EQ(std::system(("espeak-ng -v en -w '" + speech.string() + "' 'hello, this is a voice typing test'").c_str()), 0);
  auto bus = AtspiBus::connect();
  ASSERT_TRUE(bus.has_value()) << "no accessibility bus";
  EchoRoom room;
  ASSERT_TRUE(room.open()) << "the sound server refused the loopback";
  Program program(PARLOWEN_PROGRAM, home.path());
  TestDisplay keys;
  TopWindows windows;
  ASSERT_NO_FATAL_FAILURE(start_until_ready(program, *bus, windows));
  PasteTargetProcess target(PASTE_TARGET_PROGRAM, "entry", home.path() / "target", {});
  ASSERT_NE(target.window(), 0u);

  constexpr int kRecordings = 6;
  std::vector<int> tallest;
  int with_sound = 0;
  for (int k = 0; k < kRecordings; ++k) {
    ASSERT_TRUE(start_recording_with_hotkey(keys, windows, *bus, program.pid()));
    // The meter shows the last 2.5 s: after 1.4 s, the whole first second.
    std::this_thread::sleep_for(1400ms);
    const unsigned long pill = windows.id(kPillTitle, program.pid());
    tallest.push_back(tallest_level_bar(windows.pixels(pill)));
    if (k == kRecordings - 1) {
      // Past the first second the microphone is recorded as it is: speech
      // from the speaker must show, or the room carried nothing.
      ASSERT_EQ(std::system(("paplay -d speaker '" + speech.string() + "'").c_str()), 0);
      with_sound = tallest_level_bar(windows.pixels(pill));
    }
    keys.press("Escape");
    keys.release("Escape");
    keys.sync();
    ASSERT_TRUE(eventually([&] { return !windows.seen(pill); }, 10s)) << "Esc did not end the recording";
  }
  const std::string seen = fmt::format("tallest bars in the first second: {} (the first adapting); with speech "
                                       "from the speaker: {}",
                                       fmt::join(tallest, " "), with_sound);
  std::cout << seen << "\n";
  EXPECT_GE(with_sound, 24) << "the speaker's sound did not reach the microphone: " << seen;
  std::vector<int> measured(tallest.begin() + 1, tallest.end());
  std::ranges::sort(measured);
  EXPECT_LE(measured[measured.size() / 2], 16) << seen;
  if (HasFailure()) std::cerr << "--- the program's log:\n" << program.log();
}

}  // namespace
}  // namespace parlowen::testing
