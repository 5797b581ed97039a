// Whole pastes into real windows on the test desktop: Japanese text into a
// GTK entry and into a WebKitGTK <textarea>, with the user's clipboard (text,
// HTML and a 3 MB image, owned by another program) back byte for byte
// afterwards, and still served after that program has exited.
#include <chrono>
#include <random>

#include <gtest/gtest.h>

#include "desktop/test_display.h"
#include "paste/paste.h"
#include "paste_desktop/paste_target_process.h"
#include "platform/linux/paste_factories.h"
#include "platform/linux/x11_clipboard_owner.h"
#include "platform/linux/x11_clipboard_reader.h"
#include "platform/linux/x11_selection.h"
#include "support/test_dir.h"

namespace parlowen::platform_linux {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

struct UserClipboard {
  std::string target;
  std::string bytes;
};

std::vector<UserClipboard> make_user_clipboard() {
  std::string image(3'000'000, '\0');
  std::mt19937 random(42);
  for (char& c : image) c = static_cast<char>(random());
  return {
      {"UTF8_STRING", "前にコピーした文 copied before"},
      {"text/html", "<meta charset=\"utf-8\"><b>太字</b> and <i>italic</i>"},
      {"image/png", std::move(image)},
  };
}

class X11Paste : public testing::DesktopTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    if (IsSkipped()) return;
    auto windows = make_x11_window_system();
    ASSERT_TRUE(windows.has_value());
    windows_ = std::move(*windows);
  }

  testing::TempDir dir_;
  std::shared_ptr<WindowSystem> windows_;
};

TEST_P(X11Paste, PastesJapaneseAndGivesTheUserClipboardBack) {
  const std::vector<UserClipboard> user = make_user_clipboard();
  std::vector<std::string> clipboard_args;
  for (const UserClipboard& u : user) {
    const auto file = dir_ / ("clip-" + std::to_string(clipboard_args.size()));
    testing::write_test_file(file, u.bytes);
    clipboard_args.push_back(u.target + "=" + file.string());
  }
  testing::PasteTargetProcess target(PASTE_TARGET_PROGRAM, GetParam(), dir_ / "out", clipboard_args);
  ASSERT_NE(target.window(), 0u) << "the paste target did not come up";
  ASSERT_TRUE(eventually([&] { return windows_->foreground_window() == target.window(); }));

  auto backend = make_x11_paste_backend(windows_, system_clock());
  ASSERT_TRUE(backend.has_value());
  const std::string text = "こんにちは、パルロウェンです。";
  const paste::PasteResult pasted = paste::paste_with_clipboard(**backend, target.window(), text);
  ASSERT_EQ(pasted, paste::PasteResult{paste::PasteCode::Pasted})
      << (pasted ? "" : paste::display_text(pasted.error()));
  EXPECT_TRUE(eventually([&] { return target.text() == text; })) << "the field holds: " << target.text();

  for (const UserClipboard& u : user) {
    SCOPED_TRACE(u.target);
    const auto back = testing::read_clipboard_with_xclip(u.target);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->size(), u.bytes.size());
    EXPECT_TRUE(*back == u.bytes);
  }

  // The program the user copied from is gone; the content is ours to serve.
  target.stop();
  EXPECT_EQ(testing::read_clipboard_with_xclip("text/html"), user[1].bytes);
}

INSTANTIATE_TEST_SUITE_P(Targets, X11Paste, ::testing::Values("entry", "webkit"));

// The user had nothing on the clipboard: the dictated text must not stay.
TEST_F(X11Paste, EmptyClipboardStaysEmpty) {
  testing::PasteTargetProcess target(PASTE_TARGET_PROGRAM, "entry", dir_ / "out", {});
  ASSERT_NE(target.window(), 0u);
  ASSERT_TRUE(eventually([&] { return windows_->foreground_window() == target.window(); }));
  auto backend = make_x11_paste_backend(windows_, system_clock());
  ASSERT_TRUE(backend.has_value());
  // Empty the clipboard the way the paste does, then paste.
  ASSERT_TRUE((*backend)->empty_clipboard().has_value());
  ASSERT_EQ(paste::paste_with_clipboard(**backend, target.window(), "空"), paste::PasteResult{paste::PasteCode::Pasted});
  EXPECT_TRUE(eventually([&] { return target.text() == "空"; }));
  EXPECT_NE(testing::read_clipboard_with_xclip("UTF8_STRING"), std::optional<std::string>("空"));
  const auto targets = testing::read_clipboard_with_xclip("TARGETS");
  EXPECT_EQ(targets.value_or("").find("UTF8_STRING"), std::string::npos) << *targets;
}

// A program takes the clipboard and never answers: the save gives up after
// 1 s instead of hanging the paste, and the field gets nothing.
TEST_F(X11Paste, SilentOwnerFailsTheSaveInsteadOfHanging) {
  testing::PasteTargetProcess target(PASTE_TARGET_PROGRAM, "entry", dir_ / "out", {});
  ASSERT_NE(target.window(), 0u);
  ASSERT_TRUE(eventually([&] { return windows_->foreground_window() == target.window(); }));
  auto silent = connect_display();
  ASSERT_TRUE(silent.has_value());
  SelectionAtoms atoms;
  ASSERT_TRUE(atoms.intern(silent->connection.get()));
  const xcb_window_t owner = create_selection_window(silent->connection.get(), silent->root);
  xcb_set_selection_owner(silent->connection.get(), owner, atoms.clipboard, XCB_CURRENT_TIME);
  XcbPtr<xcb_get_input_focus_reply_t> sync{xcb_get_input_focus_reply(
      silent->connection.get(), xcb_get_input_focus(silent->connection.get()), nullptr)};

  auto backend = make_x11_paste_backend(windows_, system_clock());
  ASSERT_TRUE(backend.has_value());
  const paste::PasteResult pasted = paste::paste_with_clipboard(**backend, target.window(), "届かない");
  EXPECT_EQ(pasted, paste::PasteResult(std::unexpected(paste::PasteError{
                        paste::PasteError::Kind::Clipboard, "形式を列挙できません（エラー 110）"})));
  EXPECT_EQ(target.text(), "");
}

// The hand-over at exit asks a clipboard manager only when there is content
// to keep and a manager to keep it, and waits for a silent manager no longer
// than its limit.
class ClipboardHandOver : public testing::DesktopTest {};

TEST_F(ClipboardHandOver, SkipsAtOnceWithoutManagerAndWaitsBoundedForASilentOne) {
  using enum SelectionOwner::HandOver;
  auto reader = SelectionReader::create();
  ASSERT_NE(reader, nullptr);
  const SelectionAtoms& atoms = reader->atoms();
  auto owner = SelectionOwner::create(atoms);
  ASSERT_NE(owner, nullptr);
  const auto own = [&](std::vector<xcb_atom_t> targets) {
    owner->begin_write();
    ASSERT_TRUE(owner->take_ownership(reader->server_time()));
    for (const xcb_atom_t target : targets)
      owner->stage({target, target, 8, std::make_shared<const std::vector<std::uint8_t>>(3, 'x'),
                    target != atoms.password_hint});
    owner->end_write();
  };
  const auto timed = [&](std::chrono::milliseconds limit) {
    const auto start = std::chrono::steady_clock::now();
    const SelectionOwner::HandOver result = owner->hand_over_to_manager(limit);
    return std::pair{result, std::chrono::steady_clock::now() - start};
  };

  EXPECT_EQ(timed(5s).first, NothingToKeep);  // the clipboard is not ours
  own({atoms.password_hint});
  EXPECT_EQ(timed(5s).first, NothingToKeep);  // only the hint: no content of the user's
  own({atoms.utf8_string, atoms.password_hint});
  const auto [without, without_took] = timed(5s);
  EXPECT_EQ(without, NoManager);
  EXPECT_LT(without_took, 1s);

  // A manager that owns CLIPBOARD_MANAGER and never reads its requests.
  auto silent = connect_display();
  ASSERT_TRUE(silent.has_value());
  const xcb_window_t manager = create_selection_window(silent->connection.get(), silent->root);
  xcb_set_selection_owner(silent->connection.get(), manager, atoms.clipboard_manager, XCB_CURRENT_TIME);
  XcbPtr<xcb_get_input_focus_reply_t> sync{xcb_get_input_focus_reply(
      silent->connection.get(), xcb_get_input_focus(silent->connection.get()), nullptr)};
  const auto [answer, waited] = timed(300ms);
  EXPECT_EQ(answer, NoAnswer);
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 2s);
}

}  // namespace
}  // namespace parlowen::platform_linux
