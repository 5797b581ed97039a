// The dictionary screen's commands over a real in-memory dictionary.
#include "commands/dictionary_commands.h"

#include <gtest/gtest.h>

#include "commands/store_home.h"
#include "dictionary/csv.h"

namespace parlowen::commands {
namespace {

using nlohmann::json;
using parlowen::testing::expect_code;
using parlowen::testing::expect_null;
using parlowen::testing::LogCapture;
using parlowen::testing::read_test_file;
using parlowen::testing::StoreHome;
using parlowen::testing::write_test_file;

json entry(std::string canonical, std::string reading = "", json variants = json::array(), bool enabled = true) {
  return {{"canonicalForm", canonical}, {"reading", reading}, {"variants", variants}, {"description", ""},
          {"enabled", enabled}};
}

std::int64_t add(StoreHome& h, json e) {
  const auto a = h.call("add_dictionary_entry", {{"entry", e}});
  EXPECT_TRUE(a.ok) << a.value.dump();
  return a.value.value("id", std::int64_t{0});
}

void run_sql(StoreHome& h, const std::string& sql) {
  auto locked = h.dictionary->lock_connection();
  ASSERT_TRUE(locked.connection().exec(sql).has_value()) << sql;
}

const std::string kBom = "\xEF\xBB\xBF";

TEST(DictionaryCommands, EntryCommandsChangeTheStoreAndAnswerItsJson) {
  StoreHome h;
  const auto added = h.call("add_dictionary_entry", {{"entry", entry("正解", "せいかい", {"せいかい"})}});
  ASSERT_TRUE(added.ok) << added.value.dump();
  EXPECT_EQ(added.value["canonicalForm"], "正解");
  EXPECT_GT(added.value["createdAtMs"].get<std::int64_t>(), 0);
  const auto id = added.value["id"].get<std::int64_t>();

  const auto merged = h.call("merge_dictionary_entry", {{"entry", entry("正解", "", {"せーかい"})}});
  ASSERT_TRUE(merged.ok) << merged.value.dump();
  EXPECT_EQ(merged.value["variants"], json({"せいかい", "せーかい"}));

  expect_null(h.call("set_dictionary_entry_enabled", {{"id", id}, {"enabled", false}}));
  const auto dup = h.call("find_dictionary_duplicate", {{"canonicalForm", " 正解 "}});
  ASSERT_TRUE(dup.ok);
  EXPECT_EQ(dup.value["id"], id);
  EXPECT_EQ(dup.value["enabled"], false);
  expect_null(h.call("find_dictionary_duplicate", {{"canonicalForm", "不正解"}}));

  expect_null(h.call("update_dictionary_entry",
                     {{"id", id}, {"entry", entry("正解", "せいかい", {"せいかい"})}, {"openedVariants", json::array()}}));
  const auto after_update = h.call("find_dictionary_duplicate", {{"canonicalForm", "正解"}});
  // The variant the editor never saw stays behind the ones it sent.
  EXPECT_EQ(after_update.value["variants"], json({"せいかい", "せーかい"}));

  expect_null(h.call("delete_dictionary_entry", {{"id", id}}));
  EXPECT_EQ(h.call("list_dictionary").value["total"], 0);
}

TEST(DictionaryCommands, ListWithoutARealQueryAnswersEveryEntry) {
  StoreHome h;
  add(h, entry("正解"));
  add(h, entry("辞書"));
  const json no_filter[] = {json::object(), {{"query", nullptr}}, {{"query", ""}}, {{"query", "   "}}};
  for (const json& args : no_filter) {
    SCOPED_TRACE(args.dump());
    const auto a = h.call("list_dictionary", args);
    ASSERT_TRUE(a.ok) << a.value.dump();
    EXPECT_EQ(a.value["entries"].size(), 2u);
    EXPECT_EQ(a.value["total"], 2);
  }
  const auto filtered = h.call("list_dictionary", {{"query", "辞"}});
  ASSERT_EQ(filtered.value["entries"].size(), 1u);
  EXPECT_EQ(filtered.value["entries"][0]["canonicalForm"], "辞書");
}

TEST(DictionaryCommands, StoreErrorsAnswerTheirCodes) {
  struct Case {
    const char* name;
    const char* command;
    std::function<json(StoreHome&, std::int64_t id)> args;
    std::function<void(StoreHome&, std::int64_t id)> prepare;
    const char* code;
  };
  const auto none = [](StoreHome&, std::int64_t) {};
  const Case cases[] = {
      {"blank canonical form", "add_dictionary_entry", [](StoreHome&, auto) { return json{{"entry", entry("   ")}}; },
       none, "invalid"},
      {"merge into nothing", "merge_dictionary_entry",
       [](StoreHome&, auto) { return json{{"entry", entry("ない")}}; }, none, "not-found"},
      {"delete unknown id", "delete_dictionary_entry", [](StoreHome&, auto id) { return json{{"id", id + 100}}; },
       none, "not-found"},
      {"enable unknown id", "set_dictionary_entry_enabled",
       [](StoreHome&, auto id) { return json{{"id", id + 100}, {"enabled", true}}; }, none, "not-found"},
      {"update unknown id", "update_dictionary_entry",
       [](StoreHome&, auto id) {
         return json{{"id", id + 100}, {"entry", entry("正解")}, {"openedVariants", json::array()}};
       },
       none, "not-found"},
      {"update unreadable variants", "update_dictionary_entry",
       [](StoreHome&, auto id) {
         return json{{"id", id}, {"entry", entry("正解")}, {"openedVariants", json::array()}};
       },
       [](StoreHome& h, auto) { run_sql(h, "UPDATE dictionary SET variants = 'not json'"); }, "unreadable"},
      {"list on a broken table", "list_dictionary", [](StoreHome&, auto) { return json::object(); },
       [](StoreHome& h, auto) { run_sql(h, "DROP TABLE dictionary"); }, "dictionary"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreHome h;
    const auto id = add(h, entry("正解"));
    c.prepare(h, id);
    LogCapture log;
    expect_code(h.call(c.command, c.args(h, id)), c.code);
    EXPECT_EQ(log.lines().size(), 1u);
  }
  StoreHome h;
  expect_code(h.call("add_dictionary_entry", {{"entry", entry(" ")}}), "invalid");
  EXPECT_EQ(h.call("list_dictionary").value["total"], 0);  // nothing stored
}

TEST(DictionaryCommands, IllTypedArgumentsAreRefusedBeforeTheStore) {
  const json cases[] = {
      {{"id", 1.5}, {"entry", entry("a")}, {"openedVariants", json::array()}},
      {{"id", 1}, {"entry", entry("a")}, {"openedVariants", nullptr}},
      {{"id", 1}, {"entry", {{"canonicalForm", "a"}}}, {"openedVariants", json::array()}},
  };
  for (const json& args : cases) {
    SCOPED_TRACE(args.dump());
    StoreHome h;
    const auto id = add(h, entry("正解"));
    ASSERT_EQ(id, 1);
    const auto a = h.call("update_dictionary_entry", args);
    EXPECT_FALSE(a.ok);
    EXPECT_NE(a.value, "not-found");
    EXPECT_EQ(h.call("find_dictionary_duplicate", {{"canonicalForm", "正解"}}).value["id"], 1);
  }
}

TEST(DictionaryCsvCommands, ImportAnswersItsResultOrTheFailureObject) {
  StoreHome h;
  write_test_file(h.dir / "good.csv", kBom + "reading,display\nせいかい,正解\nじしょ,辞書\nじしょ,辞書\n");
  write_test_file(h.dir / "odd.csv", "a,b\nせいかい,正解\n");
  write_test_file(h.dir / "latin1.csv", "reading,display\n\xE9,x\n");

  const auto missing = h.call("import_dictionary_csv", {{"path", (h.dir / "none.csv").string()}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value, json({{"kind", "file"}}));
  const auto odd = h.call("import_dictionary_csv", {{"path", (h.dir / "odd.csv").string()}});
  EXPECT_EQ(odd.value, json({{"kind", "unknown-header"}}));
  const auto latin1 = h.call("import_dictionary_csv", {{"path", (h.dir / "latin1.csv").string()}});
  EXPECT_EQ(latin1.value, json({{"kind", "not-utf8"}}));
  EXPECT_EQ(h.call("list_dictionary").value["total"], 0);

  const auto good = h.call("import_dictionary_csv", {{"path", (h.dir / "good.csv").string()}});
  ASSERT_TRUE(good.ok) << good.value.dump();
  EXPECT_EQ(good.value["added"], 2);
  EXPECT_EQ(good.value["skippedDuplicate"], 1);
  EXPECT_EQ(h.call("list_dictionary").value["total"], 2);
}

// A file one byte above the cap is refused before any of it is parsed, with
// its own answer and log line (where the cap falls: AtomicFile tests).
TEST(DictionaryCsvCommands, ImportRefusesAFileAboveTheSizeCap) {
  StoreHome h;
  const std::string header = "reading,display\nせいかい,正解\n";
  write_test_file(h.dir / "above.csv", header + std::string(dictionary::kMaxImportBytes + 1 - header.size(), '\n'));

  LogCapture log;
  const auto above = h.call("import_dictionary_csv", {{"path", (h.dir / "above.csv").string()}});
  EXPECT_FALSE(above.ok);
  EXPECT_EQ(above.value, json({{"kind", "too-large"}}));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"辞書の CSV を読めません: CSV が大きすぎます（10 MiB まで）"});
  EXPECT_EQ(h.call("list_dictionary").value["total"], 0);
}

// A replaced file keeps its mode and a new one is the user's alone; a
// symbolic link is neither replaced nor written through.
TEST(DictionaryCsvCommands, ExportKeepsModesAndRefusesASymbolicLink) {
  const parlowen::testing::ScopedUmask umask(022);
  StoreHome h;
  add(h, entry("正解", "せいかい"));
  ASSERT_TRUE(h.call("export_dictionary_csv", {{"path", (h.dir / "new.csv").string()}}).ok);
  EXPECT_EQ(parlowen::testing::mode_of(h.dir / "new.csv"), 0600);

  write_test_file(h.dir / "shared.csv", "old");
  std::filesystem::permissions(h.dir / "shared.csv", std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::owner_write |
                                                         std::filesystem::perms::group_read);
  ASSERT_TRUE(h.call("export_dictionary_csv", {{"path", (h.dir / "shared.csv").string()}}).ok);
  EXPECT_EQ(parlowen::testing::mode_of(h.dir / "shared.csv"), 0640);
  EXPECT_NE(read_test_file(h.dir / "shared.csv").find("正解"), std::string::npos);

  write_test_file(h.dir / "elsewhere.csv", "the link's file");
  std::filesystem::create_symlink(h.dir / "elsewhere.csv", h.dir / "link.csv");
  LogCapture log;
  const auto link = h.call("export_dictionary_csv", {{"path", (h.dir / "link.csv").string()}});
  EXPECT_EQ(link.value, json({{"kind", "link"}}));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"辞書の CSV を書き出せません: 書き出し先がシンボリックリンクです"});
  EXPECT_TRUE(std::filesystem::is_symlink(h.dir / "link.csv"));
  EXPECT_EQ(read_test_file(h.dir / "elsewhere.csv"), "the link's file");
}

TEST(DictionaryCsvCommands, ExportWritesTheWholeFileOrLeavesItAlone) {
  StoreHome h;
  const auto target = h.dir / "out.csv";
  write_test_file(target, "old contents that are longer than the new file will be ........................");

  const auto empty = h.call("export_dictionary_csv", {{"path", target.string()}});
  ASSERT_TRUE(empty.ok) << empty.value.dump();
  EXPECT_EQ(empty.value.dump(), R"({"count":0,"variantsUnreadable":0})");
  const std::string written = read_test_file(target);
  EXPECT_TRUE(written.starts_with(kBom + "canonical_form,")) << written;
  EXPECT_EQ(written.find("old contents"), std::string::npos);

  add(h, entry("正解", "せいかい"));
  const auto one = h.call("export_dictionary_csv", {{"path", target.string()}});
  EXPECT_EQ(one.value["count"], 1);
  EXPECT_NE(read_test_file(target).find("正解"), std::string::npos);

  LogCapture log;
  const auto no_folder = h.call("export_dictionary_csv", {{"path", (h.dir / "gone" / "out.csv").string()}});
  EXPECT_EQ(no_folder.value, json({{"kind", "file"}}));
  EXPECT_TRUE(log.contains("辞書の CSV を書き出せません: No such file or directory")) << log.lines().size();

  const std::string before = read_test_file(target);
  run_sql(h, "DROP TABLE dictionary");
  const auto unreadable = h.call("export_dictionary_csv", {{"path", target.string()}});
  EXPECT_EQ(unreadable.value.dump(), R"({"kind":"store","added":0})");
  EXPECT_EQ(read_test_file(target), before);
}

TEST(DictionaryCsvCommands, WithPickedFilesOnlyTheUsersChoiceIsTouched) {
  StoreHome h;
  auto picked = std::make_shared<PickedFiles>();
  h.fake.records->put(picked);
  write_test_file(h.dir / "in.csv", "reading,display\nせいかい,正解\n");
  write_test_file(h.dir / "victim", "keep me");
  picked->picked_for_open(h.dir / "in.csv");
  picked->picked_for_save(h.dir / "out.csv");

  // A file chosen for opening is not a licence to overwrite it, nor the reverse.
  EXPECT_EQ(h.call("export_dictionary_csv", {{"path", (h.dir / "victim").string()}}).value, json({{"kind", "file"}}));
  EXPECT_EQ(h.call("export_dictionary_csv", {{"path", (h.dir / "in.csv").string()}}).value, json({{"kind", "file"}}));
  EXPECT_EQ(h.call("import_dictionary_csv", {{"path", (h.dir / "out.csv").string()}}).value, json({{"kind", "file"}}));
  EXPECT_EQ(read_test_file(h.dir / "victim"), "keep me");

  EXPECT_TRUE(h.call("import_dictionary_csv", {{"path", (h.dir / "in.csv").string()}}).ok);
  EXPECT_TRUE(h.call("export_dictionary_csv", {{"path", (h.dir / "out.csv").string()}}).ok);
  EXPECT_NE(read_test_file(h.dir / "out.csv").find("正解"), std::string::npos);

  // Only the path exactly as the dialog gave it: through a link, "link/.."
  // is not the folder the link sits in.
  std::filesystem::create_directories(h.dir / "deep" / "inner");
  std::filesystem::create_directory_symlink(h.dir / "deep" / "inner", h.dir / "link");
  for (const auto& spelled : {h.dir / "link" / ".." / "out.csv", h.dir / "." / "out.csv"}) {
    SCOPED_TRACE(spelled.string());
    EXPECT_EQ(h.call("export_dictionary_csv", {{"path", spelled.string()}}).value, json({{"kind", "file"}}));
  }
  EXPECT_FALSE(std::filesystem::exists(h.dir / "deep" / "out.csv"));
  EXPECT_EQ(h.call("import_dictionary_csv", {{"path", (h.dir / "." / "in.csv").string()}}).value,
            json({{"kind", "file"}}));
}

// Answers each choose() with the next queued choice.
class ScriptedDialogs final : public FileDialogs {
 public:
  std::vector<std::optional<std::filesystem::path>> choices;
  std::vector<std::pair<FileDialogKind, std::string>> shown;  // kind and suggested name
  void choose(FileDialogKind kind, const std::string&, const std::string& suggested,
              std::function<void(std::optional<std::filesystem::path>)> done) override {
    shown.emplace_back(kind, suggested);
    auto next = choices.front();
    choices.erase(choices.begin());
    done(next);
  }
};

TEST(FileDialogCalls, AnswerTheChoiceAndRememberItForItsPurpose) {
  ScriptedDialogs dialogs;
  auto picked = std::make_shared<PickedFiles>();
  dialogs.choices = {std::filesystem::path("/home/u/in.csv"), std::nullopt, std::filesystem::path("/home/u/out.csv")};
  const auto ask = [&](std::string_view name, json args = json::object()) {
    auto responder = std::make_shared<parlowen::testing::FakeResponder>();
    EXPECT_TRUE(dispatch_file_dialog(dialogs, picked, name, args, responder));
    return responder->wait().value();
  };
  EXPECT_EQ(ask("dialog_open").value, "/home/u/in.csv");
  EXPECT_TRUE(ask("dialog_save").value.is_null());  // cancelled
  EXPECT_EQ(ask("dialog_save", {{"defaultName", "dictionary.csv"}}).value, "/home/u/out.csv");
  EXPECT_EQ(dialogs.shown.back(), std::pair(FileDialogKind::Save, std::string("dictionary.csv")));

  EXPECT_TRUE(picked->may_open("/home/u/in.csv"));
  EXPECT_FALSE(picked->may_save("/home/u/in.csv"));
  EXPECT_TRUE(picked->may_save("/home/u/out.csv"));
  EXPECT_FALSE(picked->may_open("/home/u/out.csv"));

  const auto bad = std::make_shared<parlowen::testing::FakeResponder>();
  EXPECT_TRUE(dispatch_file_dialog(dialogs, picked, "dialog_open", {{"title", 3}}, bad));
  EXPECT_FALSE(bad->wait()->ok);
  EXPECT_FALSE(dispatch_file_dialog(dialogs, picked, "list_dictionary", json::object(),
                                    std::make_shared<parlowen::testing::FakeResponder>()));
}

}  // namespace
}  // namespace parlowen::commands
