// The user's clipboard outlives the program. After a dictation the program
// holds the clipboard it gave back (on X11 the owner keeps the data), so at
// every planned end it hands the content to the desktop's clipboard manager.
// The test plays that manager itself: it owns CLIPBOARD_MANAGER and answers
// SAVE_TARGETS by fetching every listed target from the clipboard's owner,
// then owns CLIPBOARD and serves those bytes. The user copies a text and an
// image (large enough to travel incrementally) in another program, dictates
// into a GTK entry, and ends the program each way a user or the desktop
// does, also in the middle of the paste; afterwards the clipboard still gives
// the user's bytes. Content a password manager copied (marked secret) is the
// exception: it ends with the program and no manager is asked to keep it. The
// mark is the target being listed, whatever its value: an empty one, or one
// its owner refuses to give, marks the content as surely as "secret".
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/program_desktop.h"
#include "desktop/test_display.h"
#include "paste_desktop/paste_target_process.h"
#include "platform/linux/atspi_bus.h"
#include "platform/linux/x11_selection.h"
#include "support/test_dir.h"

namespace parlowen::platform_linux {
namespace {

using namespace std::chrono_literals;
using parlowen::testing::eventually;
using parlowen::testing::kMainTitle;
using parlowen::testing::PasteTargetProcess;
using parlowen::testing::Program;
using parlowen::testing::read_clipboard_with_xclip;

constexpr auto kStepLimit = 3s;

// A clipboard manager of the test's own, on a connection and a thread of its
// own. It keeps what one SAVE_TARGETS request asked for: the listed target
// names, and each target's bytes as the clipboard's owner gave them.
class ClipboardManager {
 public:
  struct Saved {
    std::vector<std::string> listed;
    std::map<std::string, std::string> bytes;
  };

  ClipboardManager() {
    auto display = connect_display();
    if (!display) return;
    connection_ = std::move(display->connection);
    window_ = create_selection_window(c(), display->root);
    manager_ = intern_atom(c(), "CLIPBOARD_MANAGER");
    clipboard_ = intern_atom(c(), "CLIPBOARD");
    save_targets_ = intern_atom(c(), "SAVE_TARGETS");
    targets_ = intern_atom(c(), "TARGETS");
    incr_ = intern_atom(c(), "INCR");
    data_ = intern_atom(c(), "MANAGER_DATA");
    xcb_set_selection_owner(c(), window_, manager_, XCB_CURRENT_TIME);
    XcbPtr<xcb_get_selection_owner_reply_t> owner{
        xcb_get_selection_owner_reply(c(), xcb_get_selection_owner(c(), manager_), nullptr)};
    if (owner && owner->owner == window_) thread_ = std::thread([this] { run(); });
  }
  ~ClipboardManager() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  ClipboardManager(const ClipboardManager&) = delete;
  ClipboardManager& operator=(const ClipboardManager&) = delete;

  [[nodiscard]] bool running() const { return thread_.joinable(); }
  [[nodiscard]] std::optional<Saved> saved() {
    std::lock_guard lock(mutex_);
    return saved_;
  }

 private:
  [[nodiscard]] xcb_connection_t* c() const { return connection_.get(); }

  std::string name_of(xcb_atom_t atom) {
    XcbPtr<xcb_get_atom_name_reply_t> r{xcb_get_atom_name_reply(c(), xcb_get_atom_name(c(), atom), nullptr)};
    return r ? std::string(xcb_get_atom_name_name(r.get()), xcb_get_atom_name_name_length(r.get())) : "";
  }

  // Reads and deletes our data property; the deletion asks an INCR owner for its next chunk.
  XcbPtr<xcb_get_property_reply_t> take_data() {
    return XcbPtr<xcb_get_property_reply_t>{xcb_get_property_reply(
        c(), xcb_get_property(c(), 1, window_, data_, XCB_ATOM_ANY, 0, 64 * 1024 * 1024), nullptr)};
  }
  static std::string bytes_of(xcb_get_property_reply_t& r) {
    return {static_cast<const char*>(xcb_get_property_value(&r)),
            static_cast<std::size_t>(xcb_get_property_value_length(&r))};
  }

  // One target of the clipboard as (type, bytes), incremental transfers included.
  std::optional<std::pair<xcb_atom_t, std::string>> fetch(xcb_atom_t target) {
    xcb_delete_property(c(), window_, data_);
    xcb_convert_selection(c(), window_, clipboard_, target, data_, XCB_CURRENT_TIME);
    xcb_flush(c());
    EventPtr notify = wait_for_event(
        c(),
        [&](const xcb_generic_event_t& e) {
          return event_type(e) == XCB_SELECTION_NOTIFY &&
                 reinterpret_cast<const xcb_selection_notify_event_t&>(e).target == target;
        },
        std::chrono::steady_clock::now() + kStepLimit);
    if (!notify || reinterpret_cast<xcb_selection_notify_event_t*>(notify.get())->property == XCB_NONE)
      return std::nullopt;
    auto first = take_data();
    if (!first) return std::nullopt;
    if (first->type != incr_) return std::pair{first->type, bytes_of(*first)};
    std::pair<xcb_atom_t, std::string> whole{XCB_ATOM_NONE, ""};
    for (;;) {
      EventPtr chunk_ready = wait_for_event(
          c(),
          [&](const xcb_generic_event_t& e) {
            const auto& p = reinterpret_cast<const xcb_property_notify_event_t&>(e);
            return event_type(e) == XCB_PROPERTY_NOTIFY && p.atom == data_ && p.state == XCB_PROPERTY_NEW_VALUE;
          },
          std::chrono::steady_clock::now() + kStepLimit);
      if (!chunk_ready) return std::nullopt;
      auto chunk = take_data();
      if (!chunk) return std::nullopt;
      if (xcb_get_property_value_length(chunk.get()) == 0) return whole;
      whole.first = chunk->type;
      whole.second += bytes_of(*chunk);
    }
  }

  // SAVE_TARGETS: fetch what the exiting owner lists, take the clipboard, answer.
  void save(const xcb_selection_request_event_t& r) {
    Saved saved;
    for (const std::uint32_t target : get_property32(c(), r.requestor, r.property).value_or(std::vector<std::uint32_t>{})) {
      saved.listed.push_back(name_of(target));
      if (auto data = fetch(target)) {
        saved.bytes[saved.listed.back()] = data->second;
        kept_[target] = std::move(*data);
      }
    }
    xcb_set_selection_owner(c(), window_, clipboard_, XCB_CURRENT_TIME);
    send_selection_notify(c(), r, r.property);
    std::lock_guard lock(mutex_);
    saved_ = std::move(saved);
  }

  // What the manager keeps, to every program that asks for the clipboard.
  void serve(const xcb_selection_request_event_t& r) {
    if (r.target == targets_) {
      std::vector<xcb_atom_t> list{targets_};
      for (const auto& [target, data] : kept_) list.push_back(target);
      xcb_change_property(c(), XCB_PROP_MODE_REPLACE, r.requestor, r.property, XCB_ATOM_ATOM, 32,
                          static_cast<std::uint32_t>(list.size()), list.data());
      return send_selection_notify(c(), r, r.property);
    }
    const auto it = kept_.find(r.target);
    if (it == kept_.end()) return send_selection_notify(c(), r, XCB_NONE);
    xcb_change_property(c(), XCB_PROP_MODE_REPLACE, r.requestor, r.property, it->second.first, 8,
                        static_cast<std::uint32_t>(it->second.second.size()), it->second.second.data());
    send_selection_notify(c(), r, r.property);
  }

  void run() {
    while (!stop_) {
      EventPtr e = wait_for_event(
          c(), [](const xcb_generic_event_t& ev) { return event_type(ev) == XCB_SELECTION_REQUEST; },
          std::chrono::steady_clock::now() + 50ms);
      if (!e) continue;
      const auto& r = reinterpret_cast<const xcb_selection_request_event_t&>(*e);
      if (r.selection == manager_ && r.target == save_targets_)
        save(r);
      else if (r.selection == clipboard_)
        serve(r);
      else
        send_selection_notify(c(), r, XCB_NONE);
    }
  }

  XcbConnection connection_;
  xcb_window_t window_ = XCB_NONE;
  xcb_atom_t manager_ = XCB_ATOM_NONE, clipboard_ = XCB_ATOM_NONE, save_targets_ = XCB_ATOM_NONE,
             targets_ = XCB_ATOM_NONE, incr_ = XCB_ATOM_NONE, data_ = XCB_ATOM_NONE;
  std::map<xcb_atom_t, std::pair<xcb_atom_t, std::string>> kept_;  // manager thread only
  std::mutex mutex_;
  std::optional<Saved> saved_;  // guarded by mutex_
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// TerminateMidPaste: SIGTERM while the paste waits for the user's Shift,
// with the dictated text on the clipboard.
enum class Ending { TrayQuit, WindowClose, Terminate, HangUp, TerminateMidPaste };

// The password-manager hint among the targets of the user's content.
enum class Hint {
  None,
  Secret,   // valued "secret"
  Empty,    // listed with an empty value
  Refused,  // listed, but its owner refuses to give it
};

struct EndingCase {
  const char* name;
  Ending ending;
  Hint hint = Hint::None;
  bool dictate_twice = false;  // the second paste saves what the program itself serves
  friend void PrintTo(const EndingCase& k, std::ostream* out) { *out << k.name; }
};

class ClipboardAtExit : public testing::DesktopTest, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(ClipboardAtExit, TheClipboardManagerKeepsTheUsersBytes) {
  const EndingCase& k = GetParam();
  testing::TempDir home;
  const std::string text = "前にコピーした文";
  std::string image(400'000, '\0');  // above one transfer's worth: the manager fetches it incrementally
  std::mt19937 random(11);
  for (char& ch : image) ch = static_cast<char>(random());
  testing::write_test_file(home.path() / "clip.txt", text);
  testing::write_test_file(home.path() / "clip.png", image);
  testing::write_test_file(home.path() / "clip.hint", "secret");
  testing::write_test_file(home.path() / "clip.empty", "");
  std::vector<std::string> copied{"UTF8_STRING=" + (home.path() / "clip.txt").string(),
                                  "image/png=" + (home.path() / "clip.png").string()};
  switch (k.hint) {
    case Hint::None: break;
    case Hint::Secret: copied.push_back("x-kde-passwordManagerHint=" + (home.path() / "clip.hint").string()); break;
    case Hint::Empty: copied.push_back("x-kde-passwordManagerHint=" + (home.path() / "clip.empty").string()); break;
    case Hint::Refused: copied.push_back("x-kde-passwordManagerHint"); break;
  }
  const auto speech = home.path() / "speech.wav";
  ASSERT_EQ(std::system(("espeak-ng -v en -w '" + speech.string() + "' 'hello, this is a voice typing test'").c_str()), 0);

  ClipboardManager manager;
  ASSERT_TRUE(manager.running()) << "another program owns CLIPBOARD_MANAGER";
  // Only with a panel is there a tray: closing the window then only hides it.
  std::optional<testing::TrayPanel> panel;
  if (k.ending == Ending::TrayQuit) panel.emplace();

  Program program(PARLOWEN_PROGRAM, home.path());
  program.start();
  testing::TopWindows screen;
  testing::TestDisplay keys;
  auto bus = AtspiBus::connect();
  ASSERT_TRUE(bus.has_value()) << "no accessibility bus";
  ASSERT_TRUE(eventually([&] { return screen.window(kMainTitle, program.pid()).viewable; }, 60s)) << program.log();

  {
    PasteTargetProcess target(PASTE_TARGET_PROGRAM, "entry", home.path() / "target", copied);
    ASSERT_NE(target.window(), 0u);
    const auto dictate = [&] {
      ASSERT_TRUE(testing::start_recording_with_hotkey(keys, screen, *bus, program.pid())) << program.log();
      testing::play_into_microphone(speech);
      testing::press_hotkey(keys);
    };
    dictate();
    if (HasFatalFailure()) return;
    if (k.ending == Ending::TerminateMidPaste) {
      keys.press("Shift_L");
      keys.sync();
      const bool saved = eventually([&] { return program.log().find("クリップボードを退避") != std::string::npos; }, 20s);
      if (saved) ::kill(program.pid(), SIGTERM);
      const bool ended = eventually([&] { return !program.running(); }, 15s);
      keys.release("Shift_L");
      keys.sync();
      ASSERT_TRUE(saved) << "the paste did not start\n" << program.log();
      ASSERT_TRUE(ended) << "the program did not end\n" << program.log();
      EXPECT_EQ(target.text(), "");  // the paste waited for Shift, which the user held to the end
    } else {
      ASSERT_TRUE(eventually([&] { return target.text() == "Kit"; }, 20s)) << target.text() << program.log();
      // The program gave the clipboard back and holds it: only it offers the hint.
      ASSERT_TRUE(eventually([&] { return read_clipboard_with_xclip("UTF8_STRING") == text; }, 10s));
      if (k.dictate_twice) {
        dictate();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(eventually([&] { return target.text() == "KitKit"; }, 20s)) << target.text() << program.log();
        ASSERT_TRUE(eventually([&] { return read_clipboard_with_xclip("UTF8_STRING") == text; }, 10s));
      }
      // Clipboard managers keep nothing of content whose hint reads "secret"; so it reads, whatever value
      // the copied content gave a hint of its own.
      ASSERT_EQ(read_clipboard_with_xclip("x-kde-passwordManagerHint"), "secret");

      switch (k.ending) {
        case Ending::TrayQuit: ASSERT_TRUE(panel->click("終了")); break;
        case Ending::WindowClose: testing::close_main_window(program.pid()); break;
        case Ending::Terminate: ::kill(program.pid(), SIGTERM); break;
        case Ending::HangUp: ::kill(program.pid(), SIGHUP); break;
        case Ending::TerminateMidPaste: break;
      }
      ASSERT_TRUE(eventually([&] { return !program.running(); }, 15s)) << "the program did not end\n" << program.log();
    }
    // The program the user copied from still runs; the clipboard is the manager's now, or nobody's.
  }

  if (k.hint != Hint::None) {
    EXPECT_EQ(read_clipboard_with_xclip("UTF8_STRING"), std::nullopt) << "the secret outlived the program";
    EXPECT_FALSE(manager.saved().has_value()) << "the manager was asked to keep the secret";
    EXPECT_NE(program.log().find("コピーされた内容が秘密の印を持つため、終了時にクリップボードマネージャーへ渡しません"),
              std::string::npos);
  } else {
    // What the user gets when pasting now, and what the program asked the manager to keep.
    EXPECT_EQ(read_clipboard_with_xclip("UTF8_STRING"), text);
    EXPECT_TRUE(read_clipboard_with_xclip("image/png") == image);
    EXPECT_NE(program.log().find("クリップボードの内容をクリップボードマネージャーに預けました"), std::string::npos);
    auto saved = manager.saved();
    if (!saved) ADD_FAILURE() << "no SAVE_TARGETS request";
    if (saved) {
      EXPECT_THAT(saved->listed, ::testing::UnorderedElementsAre("UTF8_STRING", "image/png"));
      EXPECT_EQ(saved->bytes["UTF8_STRING"], text);
      EXPECT_TRUE(saved->bytes["image/png"] == image) << saved->bytes["image/png"].size() << " bytes";
    }
  }
  if (HasFailure()) std::cerr << "--- the program's log:\n" << program.log();
}

INSTANTIATE_TEST_SUITE_P(Endings, ClipboardAtExit,
                         ::testing::Values(EndingCase{"TrayQuit", Ending::TrayQuit},
                                           EndingCase{"WindowCloseWithoutTray", Ending::WindowClose},
                                           EndingCase{"Sigterm", Ending::Terminate},
                                           EndingCase{"SighupAtSessionEnd", Ending::HangUp},
                                           EndingCase{"SigtermDuringThePaste", Ending::TerminateMidPaste},
                                           EndingCase{"SigtermAfterTwoDictations", Ending::Terminate, Hint::None, true},
                                           EndingCase{"SigtermWithACopiedSecret", Ending::Terminate, Hint::Secret},
                                           EndingCase{"SigtermWithAnEmptySecretMarker", Ending::Terminate, Hint::Empty},
                                           EndingCase{"SigtermAfterTwoDictationsWithARefusedSecretMarker",
                                                      Ending::Terminate, Hint::Refused, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace parlowen::platform_linux
