// The history and missed-pair commands over real in-memory stores.
#include "commands/history_commands.h"

#include <gtest/gtest.h>

#include "commands/command_time.h"
#include "commands/store_home.h"
#include "fakes/fake_clock.h"

namespace parlowen::commands {
namespace {

using nlohmann::json;
using parlowen::testing::expect_code;
using parlowen::testing::expect_null;
using parlowen::testing::LogCapture;
using parlowen::testing::StoreHome;

std::size_t home_updates(const StoreHome& h) {
  std::size_t n = 0;
  for (const auto& e : h.fake.shell->events())
    if (e.window == "main" && e.name == "home-updated") ++n;
  return n;
}

void miss(StoreHome& h, const std::string& before, const std::string& after, std::int64_t at = 1000) {
  ASSERT_TRUE(h.history->record_missed_edit_prompt(before, after, before, after, at).has_value());
}

json forms(const std::string& before, const std::string& after) {
  return {{"beforeForm", before}, {"afterForm", after}};
}

TEST(HistoryCommands, ListDeleteAndClearTheHistory) {
  StoreHome h;
  const auto empty = h.call("list_history");
  ASSERT_TRUE(empty.ok);
  EXPECT_EQ(empty.value, json::array());

  const auto first = *h.history->insert_history("一つ目", 1000);
  const auto second = *h.history->insert_history("二つ目", 2000);
  const auto listed = h.call("list_history");
  ASSERT_EQ(listed.value.size(), 2u);
  EXPECT_EQ(listed.value[0]["id"], second);  // newest first
  EXPECT_EQ(listed.value[0]["rawTranscript"], "二つ目");

  // A missing or negative id deletes nothing and still tells the main window.
  for (const std::int64_t id : {first + 100, std::int64_t{-1}}) expect_null(h.call("delete_history", {{"id", id}}));
  EXPECT_EQ(home_updates(h), 2u);
  EXPECT_EQ(h.call("list_history").value.size(), 2u);

  expect_null(h.call("delete_history", {{"id", first}}));
  ASSERT_EQ(h.call("list_history").value.size(), 1u);
  EXPECT_EQ(home_updates(h), 3u);

  miss(h, "せいかい", "正解");
  ASSERT_TRUE(h.history->dismiss_edit_prompt("ごかい", "誤解", 5).has_value());
  expect_null(h.call("clear_history"));
  EXPECT_EQ(home_updates(h), 4u);
  EXPECT_EQ(h.call("list_history").value, json::array());
  EXPECT_EQ(h.call("list_missed_pairs").value, json::array());
  EXPECT_FALSE(*h.history->is_edit_prompt_dismissed("ごかい", "誤解"));  // may be offered again
}

TEST(HistoryCommands, IdsOutsideTheSignedRangeOrOfAnotherTypeAreRefused) {
  StoreHome h;
  const auto id = *h.history->insert_history("残る", 1000);
  const json bad[] = {json::object(), {{"id", nullptr}}, {{"id", 1.5}}, {{"id", std::to_string(id)}},
                      {{"id", std::uint64_t{1} << 63}}};
  for (const json& args : bad) {
    SCOPED_TRACE(args.dump());
    const auto a = h.call("delete_history", args);
    EXPECT_FALSE(a.ok);
    EXPECT_NE(a.value, "history");
  }
  EXPECT_EQ(h.call("list_history").value.size(), 1u);
  EXPECT_EQ(home_updates(h), 0u);
}

TEST(HistoryCommands, StoreFailuresAnswerHistory) {
  const char* commands[] = {"list_history", "delete_history", "clear_history", "list_missed_pairs",
                            "delete_missed_pair"};
  for (const char* command : commands) {
    SCOPED_TRACE(command);
    StoreHome h;
    {
      auto locked = h.history->lock_connection();
      for (const char* table : {"history", "missed_edit_prompts", "dismissed_edit_prompts"})
        ASSERT_TRUE(locked.connection().exec(std::string("DROP TABLE ") + table).has_value());
    }
    LogCapture log;
    json args = json::object();
    if (std::string_view(command) == "delete_history") args = {{"id", 1}};
    if (std::string_view(command) == "delete_missed_pair") args = forms("a", "b");
    expect_code(h.call(command, args), "history");
    ASSERT_EQ(log.lines().size(), 1u);
    if (std::string_view(command) == "list_missed_pairs")
      EXPECT_TRUE(log.lines()[0].starts_with("辞書の登録候補を読めません: ")) << log.lines()[0];
    else
      EXPECT_TRUE(log.lines()[0].starts_with("履歴を操作できません: ")) << log.lines()[0];
    EXPECT_EQ(home_updates(h), 0u);
  }
}

TEST(MissedPairCommands, ListLeavesOutCoveredTrivialAndDismissedPairs) {
  StoreHome h;
  miss(h, "せいかい", "正解", 1000);
  miss(h, "じしょ", "辞書", 2000);
  miss(h, "あ", "亜", 3000);        // trivial
  miss(h, "ごかい", "誤解", 4000);  // dismissed below
  ASSERT_TRUE(h.history->dismiss_edit_prompt("ごかい", "誤解", 5).has_value());
  ASSERT_TRUE(h.call("add_dictionary_entry", {{"entry", {{"canonicalForm", "辞書"}, {"reading", "じしょ"},
                                                         {"variants", json::array()}, {"description", ""},
                                                         {"enabled", true}}}}).ok);
  const auto a = h.call("list_missed_pairs");
  ASSERT_TRUE(a.ok) << a.value.dump();
  ASSERT_EQ(a.value.size(), 1u);
  EXPECT_EQ(a.value[0]["beforeForm"], "せいかい");
  EXPECT_EQ(a.value[0]["afterText"], "正解");
}

TEST(MissedPairCommands, RegisterAnswersWhetherThePairWentToADisabledEntry) {
  struct Case {
    const char* name;
    std::optional<bool> existing_enabled;  // an entry 「正解」 before the call
    bool answer;
  };
  const Case cases[] = {{"no entry", std::nullopt, false}, {"enabled entry", true, false},
                        {"disabled entry", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreHome h;
    if (c.existing_enabled) {
      ASSERT_TRUE(h.dictionary->insert_dictionary_row({"正解", "", {}, "", *c.existing_enabled}, 1).has_value());
    }
    miss(h, "せいかい", "正解");
    const auto a = h.call("register_missed_pair", forms("せいかい", "正解"));
    ASSERT_TRUE(a.ok) << a.value.dump();
    EXPECT_EQ(a.value, json(c.answer));
    const auto entries = *h.dictionary->list_dictionary_entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].enabled, c.existing_enabled.value_or(true));
    EXPECT_EQ(h.call("list_missed_pairs").value, json::array());
    EXPECT_EQ(home_updates(h), 0u);
  }
}

TEST(MissedPairCommands, RegisterFailuresAnswerTheirCodesAndLogOnlyTheCode) {
  struct Case {
    const char* name;
    std::function<void(StoreHome&)> prepare;
    const char* code;
  };
  const Case cases[] = {
      {"not among the missed pairs", [](StoreHome&) {}, "not_found"},
      {"blank after text",
       [](StoreHome& h) { ASSERT_TRUE(h.history->record_missed_edit_prompt("せいかい", "正解", "せいかい", "  ", 1)); },
       "dictionary"},
      {"history unreadable",
       [](StoreHome& h) {
         auto locked = h.history->lock_connection();
         ASSERT_TRUE(locked.connection().exec("DROP TABLE missed_edit_prompts").has_value());
       },
       "history"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreHome h;
    c.prepare(h);
    LogCapture log;
    expect_code(h.call("register_missed_pair", forms("せいかい", "正解")), c.code);
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines().back(), std::string("辞書の登録候補を登録できません: ") + c.code);
    EXPECT_TRUE(h.dictionary->list_dictionary_entries()->empty());
  }
}

TEST(MissedPairCommands, DeleteDismissesThenRemovesAndIsRepeatable) {
  StoreHome h;
  miss(h, "せいかい", "正解");
  miss(h, "じしょ", "辞書");
  expect_null(h.call("delete_missed_pair", forms("せいかい", "正解")));
  expect_null(h.call("delete_missed_pair", forms("せいかい", "正解")));
  expect_null(h.call("delete_missed_pair", forms("ない", "無い")));  // never missed: still dismissed
  EXPECT_TRUE(*h.history->is_edit_prompt_dismissed("せいかい", "正解"));
  EXPECT_TRUE(*h.history->is_edit_prompt_dismissed("ない", "無い"));
  const auto left = h.call("list_missed_pairs");
  ASSERT_EQ(left.value.size(), 1u);
  EXPECT_EQ(left.value[0]["beforeForm"], "じしょ");

  // When only the removal fails, the pair is already dismissed and stays out of the list.
  miss(h, "ごかい", "誤解");
  {
    auto locked = h.history->lock_connection();
    ASSERT_TRUE(locked.connection()
                    .exec("CREATE TRIGGER keep BEFORE DELETE ON missed_edit_prompts "
                          "BEGIN SELECT RAISE(ABORT, 'kept'); END")
                    .has_value());
  }
  expect_code(h.call("delete_missed_pair", forms("ごかい", "誤解")), "history");
  EXPECT_TRUE(*h.history->is_edit_prompt_dismissed("ごかい", "誤解"));
  EXPECT_TRUE(h.history->get_missed_edit_prompt("ごかい", "誤解")->has_value());
  EXPECT_EQ(h.call("list_missed_pairs").value.size(), 1u);
}

TEST(CommandTime, AClockBefore1970ReadsAsZero) {
  parlowen::testing::FakeClock clock;
  clock.set_unix_ms(-5000);
  EXPECT_EQ(unix_ms_or_zero(clock), 0);
  clock.set_unix_ms(1'700'000'000'123);
  EXPECT_EQ(unix_ms_or_zero(clock), 1'700'000'000'123);
}

}  // namespace
}  // namespace parlowen::commands
