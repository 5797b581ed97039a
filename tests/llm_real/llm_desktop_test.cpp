// The AI clean-up on the program itself, on the desktop, with the real
// llama-server it starts and the tiny model.
//
// One dictation with the clean-up switched on: the stand-in speech models of
// this test write a sentence with three clean-up candidates (two fillers and a
// self-correction), so the program must ask its server which of them to
// delete. The server shows its last request and answer at /slots (debug mode,
// switched on by the test's runtime, a script around the real server); the test reads
// them there and checks that what the user gets (the text in the window in
// front and the history row) is what that answer means: its deletions
// applied, or the rule result with the failure logged when the answer is
// unusable. The content of the answer is meaningless; the path is real.
//
// The model's download from the settings page, pressed as a screen reader
// would, from a loopback server standing in for the model's address (plain
// http, which the program built for this test accepts): a corrupt file
// refused, a download cancelled, one cut off and resumed, then the server
// running; the delete stops it and removes the file.
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/utf8.h"
#include "desktop/program_desktop.h"
#include "desktop/test_display.h"
#include "llm_real/real_llm.h"
#include "paste_desktop/paste_target_process.h"
#include "platform/linux/atspi_bus.h"

namespace parlowen::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// What the stand-in recogniser writes for any speech (see CMakeLists.txt).
constexpr std::string_view kSpoken = "今日は、あの、えーと、会議室で、いや食堂で話します";

// Its clean-up candidates in id order, as character ranges: あの、 えーと、 会議室で、いや
constexpr std::array<std::pair<std::size_t, std::size_t>, 3> kCandidates = {{{4, 7}, {7, 11}, {11, 18}}};

// What the program must make of the server's answer: the text pasted and the
// removed ranges the history keeps. A usable answer has its candidates
// deleted (touching ranges joined); an unusable one gives the rule result,
// here the spoken text itself, and the failure in the log.
struct Expected {
  std::string text;
  nlohmann::json removed_ranges = nlohmann::json::array();
  bool failure = false;
};

Expected expected_for(std::string answer) {
  // The schema lets the model wrap its JSON in a ```json fence; the server
  // hands on only what is inside as the message content.
  if (const auto fence = answer.find("```json"); fence != std::string::npos)
    answer = answer.substr(fence + 7, answer.rfind("```") - fence - 7);
  const Expected unusable{std::string(kSpoken), nlohmann::json::array(), true};
  const auto json = nlohmann::json::parse(answer, nullptr, false);
  if (json.is_discarded() || !json.is_object() || !json.contains("delete")) return unusable;
  std::set<std::size_t> ids;
  for (const auto& id : json["delete"])
    if (!ids.insert(id.get<std::size_t>()).second) return unusable;
  const std::u32string spoken = utf8::decode_lossy(kSpoken);
  Expected expected;
  std::u32string kept;
  for (std::size_t i = 0; i < spoken.size(); ++i) {
    const bool deleted = std::ranges::any_of(ids, [&](std::size_t id) {
      return kCandidates[id].first <= i && i < kCandidates[id].second;
    });
    if (!deleted) {
      kept += spoken[i];
    } else if (!expected.removed_ranges.empty() && expected.removed_ranges.back()[1] == i) {
      expected.removed_ranges.back()[1] = i + 1;
    } else {
      expected.removed_ranges.push_back({i, i + 1});
    }
  }
  expected.text = utf8::encode(kept);
  return expected;
}

std::string proc_file(pid_t pid, const char* name) { return read_test_file("/proc/" + std::to_string(pid) + "/" + name); }

// The NUL-separated entries of a /proc file.
std::vector<std::string> entries(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\0', start);
    out.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// The program's server as another process of the same user reaches it: the
// socket from its command line, the per-start key from its environment.
struct ServerAccess {
  std::string socket;
  std::string key;

  static std::optional<ServerAccess> of(pid_t server) {
    ServerAccess access;
    const auto args = entries(proc_file(server, "cmdline"));
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
      if (args[i] == "--host") access.socket = args[i + 1];
    for (const std::string& e : entries(proc_file(server, "environ")))
      if (e.starts_with("LLAMA_API_KEY=")) access.key = e.substr(14);
    if (access.socket.empty() || access.key.empty()) return std::nullopt;
    return access;
  }

  // The server's one slot with its last task, as /slots describes it.
  [[nodiscard]] nlohmann::json slot() const {
    const std::string command = "curl -sf -m 10 -H 'Authorization: Bearer " + key + "' --unix-socket '" + socket +
                                "' http://localhost/slots";
    std::string body;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[4096];
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) body.append(buffer, n);
      ::pclose(pipe);
    }
    const auto slots = nlohmann::json::parse(body, nullptr, false);
    return slots.is_array() && !slots.empty() ? slots[0] : nlohmann::json();
  }

  // The slot has finished a task: the warm-up, or later the dictation's request.
  [[nodiscard]] bool finished_a_task() const {
    const auto s = slot();
    return s.is_object() && s.contains("id_task") && !s.value("is_processing", true);
  }
};

class LlmDesktop : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    if (IsSkipped()) return;
    auto bus = platform_linux::AtspiBus::connect();
    ASSERT_TRUE(bus.has_value()) << "no accessibility bus";
    bus_.emplace(std::move(*bus));
  }

  void TearDown() override {
    if (HasFailure()) std::cerr << "--- the program's log:\n" << program_.log();
  }

  // The program in a version folder of its own: the executable, and beside it
  // the resource folder with the stand-in speech models, the real server as
  // the runtime and the tiny model's configuration; the clean-up is switched
  // on, and the model is in the data folder when `downloaded`.
  void lay_out_program(bool downloaded) {
    std::error_code ec;
    std::filesystem::create_hard_link(PARLOWEN_PROGRAM, llm_.dir / "parlowen", ec);
    if (ec) std::filesystem::copy_file(PARLOWEN_PROGRAM, llm_.dir / "parlowen");
    for (const char* name : {"models", "models.sha256"})
      std::filesystem::create_symlink(std::filesystem::path(CLEANUP_SPEECH_RESOURCES) / name, llm_.resources / name);
    if (downloaded) write_test_file(model_file(), tiny_model_bytes());
    write_test_file(program_.data() / "settings.json",
                    nlohmann::json{{"llm_formatting_enabled", true}, {"llm_model_downloaded", downloaded}}.dump());
  }

  [[nodiscard]] std::filesystem::path model_file() const { return program_.data() / "llm" / "tiny.gguf"; }

  // The main window's page has `text` (a name or a text, in view or scrolled
  // away) within `limit`.
  bool page_shows(const std::string& text, std::chrono::milliseconds limit = 30s) {
    return eventually([&] { return page().find(text) != std::string::npos; }, limit);
  }
  std::string page() { return window_text(*bus_, program_.pid(), kMainTitle, true); }

  // Presses the page's button named `name` once it is there.
  bool press(const std::string& name) {
    std::optional<platform_linux::Accessible> button;
    eventually(
        [&] {
          button = find_control(*bus_, program_.pid(), kMainTitle, ATSPI_ROLE_PUSH_BUTTON, name);
          return button.has_value();
        },
        30s);
    return button && do_action(*button);
  }

  std::vector<std::vector<std::string>> history() {
    return query(program_.data() / "history.sqlite3",
                 "SELECT outcome, raw_transcript, formatted_transcript, removed_ranges FROM history ORDER BY id");
  }

  ScriptedModelAddress address_;
  // The server's /slots shows each request's prompt and answer.
  RealLlm llm_{address_.url(), "LLAMA_SERVER_SLOTS_DEBUG=1"};
  Program program_{llm_.dir / "parlowen", llm_.dir.path()};
  std::optional<platform_linux::AtspiBus> bus_;
  TestDisplay keys_;
  TopWindows screen_;
};

TEST_F(LlmDesktop, TheServerChoosesWhatIsDeletedFromADictation) {
  lay_out_program(true);
  const auto speech = llm_.dir / "speech.wav";
  ASSERT_EQ(std::system(("espeak-ng -v en -w '" + speech.string() + "' 'hello, this is a voice typing test'").c_str()), 0);
  program_.start();
  ASSERT_TRUE(eventually([&] { return screen_.window(kMainTitle, program_.pid()).viewable; }, 60s));

  // The supervisor hands out a client once the server's warm-up is answered.
  ASSERT_TRUE(eventually([&] { return llm_.servers().size() == 1; }, 60s)) << "no llama-server was started";
  const auto server = ServerAccess::of(llm_.servers().front());
  ASSERT_TRUE(server.has_value());
  ASSERT_TRUE(eventually([&] { return server->finished_a_task(); }, 120s)) << "the server's warm-up never ended";
  EXPECT_THAT(server->slot().value("prompt", ""), HasSubstr("玄関を、えーと、閉めてください"));  // the warm-up's

  PasteTargetProcess target(PASTE_TARGET_PROGRAM, "entry", llm_.dir / "target", {});
  ASSERT_NE(target.window(), 0u);
  ASSERT_TRUE(start_recording_with_hotkey(keys_, screen_, *bus_, program_.pid()))
      << "the pill shows: " << read_pill(*bus_, program_.pid()).text;
  play_into_microphone(speech);
  press_hotkey(keys_);
  ASSERT_TRUE(eventually([&] { return !history().empty() && history().back()[0] == "pasted"; }, 60s));

  // The dictation's request, as the server received and answered it.
  const nlohmann::json slot = server->slot();
  const std::string prompt = slot.value("prompt", "");
  EXPECT_THAT(prompt, HasSubstr(R"("text":")" + std::string(kSpoken) + "\"}"));
  EXPECT_THAT(prompt, HasSubstr(R"("id":2,"kind":"restatement","text":"会議室で、いや")"));
  const std::string answer = slot.value("generated", "");
  const Expected expected = expected_for(answer);

  EXPECT_EQ(target.text(), expected.text) << "the server answered " << answer;
  const auto row = history().back();
  EXPECT_EQ(row[1], kSpoken);
  EXPECT_EQ(row[2], expected.text);
  EXPECT_EQ(nlohmann::json::parse(row[3], nullptr, false), expected.removed_ranges);
  if (expected.failure)
    EXPECT_THAT(program_.log(), HasSubstr("LLM 整形に失敗しました（"));
  else
    EXPECT_THAT(program_.log(), Not(HasSubstr("LLM 整形に失敗しました")));

  program_.stop();
  EXPECT_TRUE(llm_.no_server_left());
}

// The download button says how large the model is.
constexpr const char* kDownloadButton = "モデルを取得（約 1.1 GB）";

TEST_F(LlmDesktop, ThePageDownloadsTheModelAndTheServerRunsUntilTheModelIsDeleted) {
  lay_out_program(false);
  const auto partial = model_file().parent_path() / "tiny.part";
  program_.start();
  ASSERT_TRUE(eventually([&] { return screen_.window(kMainTitle, program_.pid()).viewable; }, 60s));
  ASSERT_TRUE(press("設定"));
  ASSERT_TRUE(page_shows("モデル: まだ取得していません")) << page();

  // The digest decides: a wrong byte is refused and nothing is kept.
  ASSERT_TRUE(press(kDownloadButton));
  EXPECT_TRUE(page_shows("取得したファイルの検証に失敗しました")) << page();
  EXPECT_FALSE(std::filesystem::exists(partial));

  // Cancelled while the bytes trickle in, with the progress shown.
  address_.step = 1;
  ASSERT_TRUE(press(kDownloadButton));
  EXPECT_TRUE(page_shows("%）")) << page();
  ASSERT_TRUE(press("中止"));
  EXPECT_TRUE(page_shows("取得を中止しました")) << page();
  EXPECT_FALSE(std::filesystem::exists(partial));

  // A lost connection keeps what arrived; the next download asks for the rest.
  address_.step = 2;
  ASSERT_TRUE(press(kDownloadButton));
  EXPECT_TRUE(page_shows("通信できませんでした")) << page();
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(partial); }));
  EXPECT_EQ(std::filesystem::file_size(partial), address_.half);
  address_.step = 3;
  ASSERT_TRUE(press(kDownloadButton));
  EXPECT_TRUE(page_shows("モデルを取得しました")) << page();
  EXPECT_EQ(read_test_file(model_file()), address_.model);

  // Downloaded with the clean-up switched on: the real server starts.
  EXPECT_TRUE(page_shows("モデル: 取得済み")) << page();
  EXPECT_TRUE(eventually([&] { return llm_.servers().size() == 1; }, 60s)) << "no llama-server was started";

  // The delete, confirmed, stops the server and removes the file.
  ASSERT_TRUE(press("モデルを削除"));
  ASSERT_TRUE(press("削除する"));
  EXPECT_TRUE(page_shows("モデルを削除しました")) << page();
  EXPECT_TRUE(llm_.no_server_left());
  EXPECT_FALSE(std::filesystem::exists(model_file()));
  EXPECT_TRUE(page_shows("モデル: まだ取得していません")) << page();
}

}  // namespace
}  // namespace parlowen::testing
