// The desktop paste backend over fake windows, clipboard, keys and clock:
// Ctrl+V with the release of stuck keys, the timed waits, the save with its
// log line, and whole pastes that must leave the user's clipboard as it was.
#include "paste/desktop_paste_backend.h"

#include <gtest/gtest.h>

#include "fakes/fake_clock.h"
#include "fakes/fake_key_injector.h"
#include "fakes/fake_system_clipboard.h"
#include "fakes/fake_window_system.h"
#include "paste/paste.h"
#include "support/test_dir.h"

namespace parlowen::paste {
namespace {

using testing::FakeKeyInjector;
using Event = FakeKeyInjector::Event;
constexpr auto Ctrl = InjectedKey::Control;
constexpr auto V = InjectedKey::V;
constexpr WindowHandle kTarget = 0x400001;

class DesktopPasteBackendTest : public ::testing::Test {
 protected:
  [[nodiscard]] Millis elapsed() const { return std::chrono::duration_cast<Millis>(clock_.now() - start_); }

  testing::FakeWindowSystem windows_;
  testing::FakeSystemClipboard clipboard_;
  FakeKeyInjector keys_;
  testing::FakeClock clock_;
  const SteadyTime start_ = clock_.now();
  DesktopPasteBackend backend_{windows_, clipboard_, keys_, clock_};
};

// Event `fail_at` is refused: the rest is not sent, and whatever went down is
// released again (V before Ctrl), so no key stays held system-wide.
TEST_F(DesktopPasteBackendTest, PartialCtrlVReleasesEveryKeyThatWentDown) {
  struct Case {
    std::size_t fail_at;
    std::vector<Event> want_events;
    const char* want_error;
    bool want_v_down;
  };
  const Case cases[] = {
      {0, {{Ctrl, true, false}}, "4 件中 0 件しか送れませんでした", false},
      {1, {{Ctrl, true, true}, {V, true, false}, {Ctrl, false, true}}, "4 件中 1 件しか送れませんでした", false},
      {2,
       {{Ctrl, true, true}, {V, true, true}, {V, false, false}, {V, false, true}, {Ctrl, false, true}},
       "4 件中 2 件しか送れませんでした",
       true},
      {3,
       {{Ctrl, true, true}, {V, true, true}, {V, false, true}, {Ctrl, false, false}, {Ctrl, false, true}},
       "4 件中 3 件しか送れませんでした",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail_at);
    keys_ = FakeKeyInjector{};
    keys_.fail_at = c.fail_at;
    const auto sent = backend_.send_ctrl_v();
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error(), (SendError{c.want_error, c.want_v_down}));
    EXPECT_EQ(keys_.events, c.want_events);
  }
  keys_ = FakeKeyInjector{};
  EXPECT_TRUE(backend_.send_ctrl_v().has_value());
  EXPECT_EQ(keys_.events,
            (std::vector<Event>{{Ctrl, true, true}, {V, true, true}, {V, false, true}, {Ctrl, false, true}}));
}

TEST_F(DesktopPasteBackendTest, ModifierWaitEndsOnReleaseOrAfterOneSecond) {
  windows_.modifiers_held = true;
  backend_.wait_modifiers_released();
  EXPECT_GE(elapsed(), Millis(1000));
  EXPECT_LT(elapsed(), Millis(1020));
  EXPECT_EQ(clock_.sleeps().front(), Millis(10));

  const SteadyTime second = clock_.now();
  clock_.schedule(Millis(35), [this] { windows_.modifiers_held = false; });
  backend_.wait_modifiers_released();
  EXPECT_EQ(clock_.now() - second, Millis(40));
}

// The clipboard stays ours at least 200 ms, and until the target has
// fetched it (at most 1 s).
TEST_F(DesktopPasteBackendTest, SettleWaitsForTheTargetToFetch) {
  struct Case {
    const char* name;
    int fetch_at_ms;  // < 0: never
    Millis want;
  };
  const Case cases[] = {
      {"fetched at once: 200 ms", 0, Millis(200)},
      {"fetched late: until the fetch", 430, Millis(430)},
      {"never fetched: 1 s", -1, Millis(1000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clipboard_.fetches = 7;
    ASSERT_TRUE(backend_.send_ctrl_v().has_value());
    const SteadyTime sent = clock_.now();
    clipboard_.on_fetch_poll = [&, sent] {
      if (c.fetch_at_ms >= 0 && clock_.now() - sent >= Millis(c.fetch_at_ms)) clipboard_.fetches = 8;
    };
    backend_.settle_after_paste();
    EXPECT_EQ(clock_.now() - sent, c.want);
    clipboard_.on_fetch_poll = nullptr;
  }
}

TEST_F(DesktopPasteBackendTest, SaveLogsItsCountsAndKeepsAtMostAThousandFormats) {
  for (ClipboardFormat f = 1; f <= 1001; ++f) clipboard_.content().push_back({{'x', 'y'}, 0x1000 + f, {}});
  const testing::LogCapture log;
  const auto saved = backend_.save_clipboard();
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(saved->size(), 1000u);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"クリップボードを退避: 控えた形式 1000・飛ばした形式 0・合計 2000 バイト・0 ms"});
  EXPECT_FALSE(clipboard_.reading);

  clipboard_.content() = {};
  clipboard_.unreadable_formats = {0x1234};
  const auto failed = backend_.save_clipboard();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "クリップボードの形式を 1 つも写せませんでした（写せなかった形式 1・飛ばした形式 1）");
  EXPECT_FALSE(clipboard_.reading) << "closed on the failing path too";
}

// Whole pastes through the backend: the text is on the clipboard (with both
// markers) when V goes down, and afterwards the user's content is back byte
// for byte, or the clipboard is empty when it was empty before.
TEST_F(DesktopPasteBackendTest, WholePasteRestoresTheUserClipboard) {
  const ClipboardEntry text{{'h', 'i'}, 13, {}};
  const ClipboardEntry html{{'<', 'b', '>'}, 0xC0AA, {0xC0AB, 8}};
  const ClipboardEntry image{std::vector<std::uint8_t>(3'000'000, 0x89), 0xC0BB, {}};
  const ClipboardEntry history = {{0, 0, 0, 0}, 0xC001, {}};
  const ClipboardEntry cloud = {{0, 0, 0, 0}, 0xC002, {}};
  const std::vector<std::vector<ClipboardEntry>> befores{{text, html, image}, {}};
  for (const auto& before : befores) {
    SCOPED_TRACE(before.size());
    windows_.windows = {kTarget};
    windows_.foreground = kTarget;
    clipboard_.content() = before;
    std::vector<ClipboardEntry> at_paste;
    keys_ = FakeKeyInjector{};
    keys_.on_event = [&](const Event& e) {
      if (e.key == V && e.down) at_paste = clipboard_.content();
    };
    ASSERT_EQ(paste_with_clipboard(backend_, kTarget, "ペースト"), PasteResult{PasteCode::Pasted});
    const std::string pasted = "ペースト";
    EXPECT_EQ(at_paste, (std::vector<ClipboardEntry>{{{pasted.begin(), pasted.end()}, 13, {}}, history, cloud}));
    std::vector<ClipboardEntry> want = before;
    if (!want.empty()) want.insert(want.end(), {history, cloud});
    EXPECT_EQ(clipboard_.content(), want);
  }
}

TEST_F(DesktopPasteBackendTest, RepasteRestoresAMinimisedWindowFirst) {
  windows_.windows = {kTarget, 0x500001};
  windows_.foreground = 0x500001;
  windows_.minimized = {kTarget};
  EXPECT_EQ(repaste_with_clipboard(backend_, kTarget, "x"), PasteResult{PasteCode::Pasted});
  EXPECT_TRUE(windows_.minimized.empty());
  EXPECT_EQ(windows_.activations, std::vector<WindowHandle>{kTarget});

  windows_.foreground = 0x500001;
  windows_.activation_works = false;
  const SteadyTime before = clock_.now();
  EXPECT_EQ(repaste_with_clipboard(backend_, kTarget, "x"), PasteResult{PasteCode::WindowGone});
  EXPECT_EQ(clock_.now() - before, Millis(500)) << "ten waits of 50 ms";
}

}  // namespace
}  // namespace parlowen::paste
