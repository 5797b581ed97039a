// The pill as the user sees it on a compositing desktop (xcompmgr): the
// screen's pixels where the pill is, in every state of a dictation, over a
// light window behind it. Each state draws on its own: its corners show the
// window behind, nothing in it is darker than its body (an area drawn over
// itself again and again turns dark), and where the state shows nothing, the
// previous state's elements do not show through.
//
// The program runs beside the stand-in speech models (which write "Kit" for
// any speech), with a GTK entry in front to dictate into.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/program_desktop.h"
#include "desktop/test_display.h"
#include "paste_desktop/paste_target_process.h"
#include "platform/linux/atspi_bus.h"
#include "support/test_dir.h"

// After gtest: Xlib's macros (None, Bool, Status) would break its headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace parlowen::testing {
namespace {

using namespace std::chrono_literals;
using platform_linux::AtspiBus;

struct Rgb {
  int r = 0, g = 0, b = 0;
  [[nodiscard]] int luminance() const { return (2126 * r + 7152 * g + 722 * b) / 10000; }
  [[nodiscard]] bool near(const Rgb& o, int tolerance = 6) const {
    return std::abs(r - o.r) <= tolerance && std::abs(g - o.g) <= tolerance && std::abs(b - o.b) <= tolerance;
  }
  [[nodiscard]] bool red() const { return r > 150 && g < 110 && b < 110; }
};

std::ostream& operator<<(std::ostream& out, const Rgb& c) {
  return out << "rgb(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// A picture of part of the screen, as the compositor shows it.
class Picture {
 public:
  Picture(int width, int height, std::vector<Rgb> pixels)
      : width_(width), height_(height), pixels_(std::move(pixels)) {}
  [[nodiscard]] int width() const { return width_; }
  [[nodiscard]] int height() const { return height_; }
  [[nodiscard]] const Rgb& at(int x, int y) const { return pixels_[static_cast<std::size_t>(y * width_ + x)]; }

  [[nodiscard]] bool any(const std::function<bool(const Rgb&)>& test) const {
    return std::ranges::any_of(pixels_, test);
  }

 private:
  int width_;
  int height_;
  std::vector<Rgb> pixels_;
};

class Screen {
 public:
  Screen() : display_(XOpenDisplay(nullptr)) {}
  ~Screen() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // The screen's pixels in the rectangle.
  Picture grab(int x, int y, int width, int height) {
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    std::vector<Rgb> pixels;
    if (image != nullptr) {
      pixels.reserve(static_cast<std::size_t>(width * height));
      for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column) {
          const unsigned long p = XGetPixel(image, column, row);
          pixels.push_back({static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff),
                            static_cast<int>(p & 0xff)});
        }
      XDestroyImage(image);
    }
    return Picture(image != nullptr ? width : 0, image != nullptr ? height : 0, std::move(pixels));
  }

  // Moves and sizes another program's top-level window, as the user would.
  void move(std::uint64_t window, int x, int y, int width, int height) {
    XMoveResizeWindow(display_, window, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(display_, False);
  }

 private:
  Display* display_;
};

// The pill's body colour: the middle of its top strip, which no state draws on.
Rgb body_of(const Picture& pill) { return pill.at(pill.width() / 2, 3); }

class PillPixels : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    if (IsSkipped()) return;
    const std::string say = "espeak-ng -v en -w '" + speech_.string() + "' 'hello, this is a voice typing test'";
    ASSERT_EQ(std::system(say.c_str()), 0);
    auto bus = AtspiBus::connect();
    ASSERT_TRUE(bus.has_value()) << "no accessibility bus";
    bus_.emplace(std::move(*bus));
    program_.start();
    ASSERT_TRUE(eventually([&] { return windows_.window(kMainTitle, program_.pid()).viewable; }, 60s))
        << "the main window did not come up";
  }

  void TearDown() override {
    if (HasFailure()) std::cerr << "--- the program's log:\n" << program_.log();
  }

  // What the pill's page shows, without its document's name.
  std::string pill_text() {
    std::string text = read_pill(*bus_, program_.pid()).text;
    constexpr std::string_view kPageTitle = "パルロウェン|";
    if (text.starts_with(kPageTitle)) text.erase(0, kPageTitle.size());
    return text;
  }

  bool pill_shows(const std::string& text) {
    return windows_.window(kPillTitle, program_.pid()).viewable && pill_text().starts_with(text);
  }

  // The pill's rectangle on the screen and, around it, a light window for it
  // to stand on: the entry's window, moved under the pill.
  void stand_pill_on(std::uint64_t window) {
    const auto pill = windows_.window(kPillTitle, program_.pid());
    ASSERT_TRUE(pill.viewable);
    pill_ = pill;
    screen_.move(window, pill.x - 200, pill.y - 300, pill.width + 400, pill.height + 360);
    ASSERT_TRUE(eventually([&] {
      const Picture around = screen_.grab(pill.x - 8, pill.y, 4, pill.height);
      return around.width() > 0 && around.at(0, 0).luminance() > 200 && around.at(3, pill.height - 1).near(around.at(0, 0));
    }, 5s)) << "the entry's window did not come under the pill";
    backdrop_ = screen_.grab(pill.x - 8, pill.y + pill.height / 2, 1, 1).at(0, 0);
  }

  Picture pill_picture() { return screen_.grab(pill_.x, pill_.y, pill_.width, pill_.height); }

  // What every state must show: corners with the window behind, nothing
  // darker than the body; and for a state that leaves the pill's right part
  // empty from `empty_from` (a share of the width) on, only the body there.
  void expect_clean(const Picture& pill, const std::string& state, std::optional<double> empty_from = std::nullopt) {
    SCOPED_TRACE(state);
    ASSERT_EQ(pill.width(), pill_.width) << "the screen could not be read";
    const Rgb body = body_of(pill);
    EXPECT_LT(body.luminance(), 80) << "the pill is not there: " << body;
    for (const auto& [x, y] : {std::pair{0, 0}, {pill.width() - 1, 0}, {0, pill.height() - 1},
                               {pill.width() - 1, pill.height() - 1}})
      EXPECT_TRUE(pill.at(x, y).near(backdrop_)) << "corner (" << x << ", " << y << ") shows " << pill.at(x, y)
                                                  << ", not the window behind, " << backdrop_;
    int darker = 0;
    for (int y = 0; y < pill.height(); ++y)
      for (int x = 0; x < pill.width(); ++x) darker += pill.at(x, y).luminance() < body.luminance() - 6;
    EXPECT_EQ(darker, 0) << "pixels darker than the body " << body << " (drawn over and over)";
    if (!empty_from) return;
    int stray = 0;
    for (int y = 6; y < pill.height() - 6; ++y)
      for (int x = static_cast<int>(pill.width() * *empty_from); x < pill.width() - 28; ++x)
        stray += !pill.at(x, y).near(body, 2);
    EXPECT_EQ(stray, 0) << "the empty part shows something: an earlier state's elements";
  }

  TempDir home_;
  std::filesystem::path speech_ = home_.path() / "speech.wav";
  Program program_{PARLOWEN_PROGRAM, home_.path()};
  std::optional<AtspiBus> bus_;
  TestDisplay keys_;
  TopWindows windows_;
  Screen screen_;
  TopWindows::Shown pill_;
  Rgb backdrop_;
};

// A whole dictation with a correction: recording (with the level bars
// moving), processing, the prompt, registered; then a silent recording and
// its notice.
TEST_F(PillPixels, EveryStateDrawsOnItsOwn) {
  PasteTargetProcess target(PASTE_TARGET_PROGRAM, "entry", home_.path() / "target", {});
  ASSERT_NE(target.window(), 0u);

  ASSERT_TRUE(start_recording_with_hotkey(keys_, windows_, *bus_, program_.pid())) << pill_text();
  stand_pill_on(target.window());
  std::thread speaking([this] { play_into_microphone(speech_); });
  std::this_thread::sleep_for(1500ms);  // the bars move with the speech
  const Picture recording = pill_picture();
  speaking.join();
  expect_clean(recording, "recording");
  EXPECT_TRUE(recording.any([](const Rgb& c) { return c.red(); })) << "no level bars";

  // Processing: every picture from the second press on that shows the pill
  // without the recording's red, until the pill goes. Only pictures taken
  // while the pill's window was mapped count: once the program has withdrawn
  // it, the screen there is the window manager's (openbox shows the black
  // background of its frame for a frame before it unmaps the frame too).
  press_hotkey(keys_);
  std::vector<Picture> processing;
  const auto until = std::chrono::steady_clock::now() + 10s;
  bool hidden = false;
  while (!hidden && std::chrono::steady_clock::now() < until) {
    const bool mapped_before = windows_.window(kPillTitle, program_.pid()).viewable;
    Picture now = pill_picture();
    hidden = !windows_.window(kPillTitle, program_.pid()).viewable;
    if (mapped_before && !hidden && !now.any([](const Rgb& c) { return c.red(); }))
      processing.push_back(std::move(now));
  }
  ASSERT_TRUE(hidden) << "the pill stayed";
  EXPECT_TRUE(eventually([&] { return body_of(pill_picture()).luminance() > 150; }, 2s))
      << "the pill's place still does not show the window behind";
  ASSERT_FALSE(processing.empty()) << "the pill never showed that the text is being made";
  for (const Picture& picture : processing) {
    expect_clean(picture, "processing", 0.55);
    if (HasFailure()) break;  // one picture tells
  }
  ASSERT_TRUE(eventually([&] { return target.text() == "Kit"; }, 20s)) << target.text();

  // The user corrects the word: the prompt, then registered.
  std::this_thread::sleep_for(1s);
  for (const char* key : {"End", "BackSpace", "d"}) {
    keys_.press(key);
    keys_.release(key);
  }
  keys_.sync();
  ASSERT_TRUE(eventually([&] { return pill_shows("辞書に登録しますか？"); }, 30s)) << pill_text();
  std::this_thread::sleep_for(300ms);
  expect_clean(pill_picture(), "prompt");
  const auto button = find_control(*bus_, program_.pid(), kPillTitle, ATSPI_ROLE_PUSH_BUTTON, "登録");
  ASSERT_TRUE(button && do_action(*button));
  ASSERT_TRUE(eventually([&] { return pill_shows("辞書に登録しました"); }, 10s)) << pill_text();
  std::this_thread::sleep_for(300ms);
  const Picture registered = pill_picture();
  expect_clean(registered, "registered", 0.55);
  EXPECT_FALSE(registered.any([](const Rgb& c) { return c.b > 200 && c.r < 60; })) << "the 登録 button shows through";
  ASSERT_TRUE(eventually([&] { return !windows_.window(kPillTitle, program_.pid()).viewable; }, 30s));

  // A silent recording: the notice follows the recording pill.
  ASSERT_TRUE(start_recording_with_hotkey(keys_, windows_, *bus_, program_.pid())) << pill_text();
  std::this_thread::sleep_for(1500ms);
  press_hotkey(keys_);
  ASSERT_TRUE(eventually([&] { return pill_shows("声が聞き取れませんでした"); }, 10s)) << pill_text();
  std::this_thread::sleep_for(300ms);
  const Picture notice = pill_picture();
  expect_clean(notice, "no-speech notice", 0.65);
  EXPECT_FALSE(notice.any([](const Rgb& c) { return c.red(); })) << "the recording shows through";
}

}  // namespace
}  // namespace parlowen::testing
