/*
 * Checks how corrections noticed in edited text are offered, remembered, dismissed and turned into
 * dictionary entries. Two stores take part: the dictionary decides whether a pair is already
 * known, and the history holds missed and dismissed pairs. Pairs are compared in a matching form
 * that folds width and kana but not letter case, while the original spelling is kept beside it.
 * Tests drive the public functions, then read the rows back as text lines; raw SQL breaks a table
 * or refuses an insert to reach the failure paths. A final test runs registrations and edits of
 * one entry on two threads.
 */
#include "history/edit_prompts.h"

#include <atomic>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "support/expected.h"
#include "support/test_dir.h"

namespace parlowen::history {
namespace {

using dictionary::DictionaryEntry;
using dictionary::EntryInput;
using parlowen::testing::LogCapture;

// Differs from the time 1 given to entries stored beforehand, so the last field of a rendered row
// tells whether the tested call rewrote it.
constexpr std::int64_t kNow = 5000;

EntryInput entry(std::string canonical, std::string reading = "", std::vector<std::string> variants = {},
                 bool enabled = true) {
  return EntryInput{std::move(canonical), std::move(reading), std::move(variants), "", enabled};
}

// One line per entry: "canonical|reading|variant,variant|enabled|updated".
std::vector<std::string> render(const std::vector<DictionaryEntry>& entries) {
  std::vector<std::string> lines;
  for (const DictionaryEntry& e : entries)
    lines.push_back(fmt::format("{}|{}|{}|{}|{}", e.canonical_form, e.reading, fmt::join(e.variants, ","),
                                e.enabled ? 1 : 0, e.updated_at_ms));
  return lines;
}

// The matching forms come first and the texts as they were noticed stand in brackets, so "a>b
// [Ａ>b] 3" shows a full-width letter folded in the key but kept in the text.
std::vector<std::string> render(const std::vector<EditPromptPair>& pairs) {
  std::vector<std::string> lines;
  for (const EditPromptPair& p : pairs)
    lines.push_back(
        fmt::format("{}>{} [{}>{}] {}", p.before_form, p.after_form, p.before_text, p.after_text, p.noticed_at_ms));
  return lines;
}

// Both stores on private in-memory databases (the pair logic needs nothing
// of the file), with raw access to each for values the program never writes
// and for making an operation fail.
class EditPromptTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so both stores start empty and a table dropped in
  // one test is back in the next.
  void SetUp() override {
    auto d = dictionary::open_dictionary_in_memory();
    ASSERT_OK(d);
    dictionary_ = std::move(*d);
    auto h = open_history_in_memory();
    ASSERT_OK(h);
    history_ = std::move(*h);
  }

  // Uses EXPECT_TRUE because gtest's fatal assertions cannot be used in a function that returns a
  // value. After a failure it returns -1 as the id.
  std::int64_t add(const EntryInput& in) {
    auto e = dictionary_->insert_dictionary_row(in, 1);
    EXPECT_TRUE(e.has_value());
    return e ? e->id : -1;
  }
  std::vector<std::string> dictionary_rows() {
    auto all = dictionary_->list_dictionary_entries();
    EXPECT_TRUE(all.has_value());
    return all ? render(*all) : std::vector<std::string>{};
  }
  std::vector<std::string> missed_rows() {
    auto all = history_->list_missed_edit_prompts();
    EXPECT_TRUE(all.has_value());
    return all ? render(*all) : std::vector<std::string>{};
  }
  void dictionary_exec(const std::string& sql) { ASSERT_OK(dictionary_->lock_connection().connection().exec(sql)); }
  void history_exec(const std::string& sql) { ASSERT_OK(history_->lock_connection().connection().exec(sql)); }
  std::string history_text(std::string_view sql) {
    // Declared before the statement, so it is destroyed after it: the lock is still held while the
    // statement is finalised.
    auto locked = history_->lock_connection();
    auto st = locked.connection().prepare(sql);
    if (!st || !st->step().value_or(false)) return "<none>";
    return st->column_type(0) == sqlite::ColumnType::Integer ? std::to_string(*st->column_int64(0))
                                                             : st->column_text(0).value_or("<other>");
  }

  std::unique_ptr<DictionaryStore> dictionary_;
  std::unique_ptr<HistoryStore> history_;
};

TEST_F(EditPromptTest, RecordingReplacesThePairAndKeepsTheNewestFifty) {
  ASSERT_OK(history_->record_missed_edit_prompt("a", "b", "a ", "b", 1));
  ASSERT_OK(history_->record_missed_edit_prompt("c", "d", "c", "d", 2));
  // Same key as the first call, since the full-width letter and the trailing ideographic space are
  // only in the texts.
  ASSERT_OK(history_->record_missed_edit_prompt("a", "b", "Ａ", "b\u3000", 3));
  EXPECT_EQ(missed_rows(), (std::vector<std::string>{"a>b [Ａ>b\u3000] 3", "c>d [c>d] 2"}));
  // Row 1 is gone and the repeated pair has id 3: it was stored as a new row, not updated in
  // place.
  EXPECT_EQ(history_text("SELECT group_concat(id) FROM (SELECT id FROM missed_edit_prompts ORDER BY id)"), "2,3");
  auto got = history_->get_missed_edit_prompt("a", "b");
  ASSERT_OK(got);
  EXPECT_EQ(*got, (EditPromptPair{"a", "b", "Ａ", "b\u3000", 3}));
  // A pair that is not there is a success holding no value, not an error. The key is
  // case-sensitive.
  EXPECT_FALSE(history_->get_missed_edit_prompt("a", "B")->has_value());

  // A failed recording keeps the row it would have replaced.
  history_exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON missed_edit_prompts BEGIN SELECT RAISE(ABORT, 'no'); END");
  // The trigger aborts the insert, so the removal of the old row for this pair must be undone with
  // it; the check below still finds "c>d" with time 2.
  EXPECT_ERROR(history_->record_missed_edit_prompt("c", "d", "new", "new", 4), HistoryError{"no"});
  history_exec("DROP TRIGGER refuse");
  EXPECT_EQ(missed_rows(), (std::vector<std::string>{"a>b [Ａ>b\u3000] 3", "c>d [c>d] 2"}));

  // The 51st distinct pair pushes out the oldest.
  for (int i = 0; i < 49; ++i) ASSERT_OK(history_->record_missed_edit_prompt(std::to_string(i), "x", "t", "t", 10 + i));
  // The 49 new pairs join the two from above, 51 in all. "c>d" with time 2 is older than "a>b"
  // with time 3, so it is the one dropped.
  const std::vector<std::string> rows = missed_rows();
  ASSERT_EQ(rows.size(), 50u);
  EXPECT_EQ(rows.front(), "48>x [t>t] 58");
  EXPECT_EQ(rows.back(), "a>b [Ａ>b\u3000] 3");
  EXPECT_FALSE(history_->get_missed_edit_prompt("c", "d")->has_value());

  history_exec("UPDATE missed_edit_prompts SET noticed_at_ms = -5 WHERE before_form = 'a'");
  // A negative stored time reads as 0 instead of wrapping to a huge unsigned value.
  EXPECT_EQ((*history_->get_missed_edit_prompt("a", "b"))->noticed_at_ms, 0u);
}

TEST_F(EditPromptTest, DismissingTwiceKeepsTheFirstTime) {
  EXPECT_FALSE(*history_->is_edit_prompt_dismissed("a", "b"));
  // The full-width letter is folded before storing, so both calls mean the same pair and the
  // second leaves time 5 in place.
  ASSERT_OK(dismiss_pair(*history_, {"ａ", "b"}, 5));
  ASSERT_OK(dismiss_pair(*history_, {"a", "b"}, 9));
  EXPECT_TRUE(*history_->is_edit_prompt_dismissed("a", "b"));
  // A dismissal holds for one direction only.
  EXPECT_FALSE(*history_->is_edit_prompt_dismissed("b", "a"));
  EXPECT_EQ(history_text("SELECT count(*) || ' ' || min(dismissed_at_ms) FROM dismissed_edit_prompts"), "1 5");
}

TEST_F(EditPromptTest, WhichPairsAreOffered) {
  // Disabled on purpose: a disabled entry still counts as knowing the word, so its reading
  // suppresses the offer.
  add(entry("正解", "せいかい", {}, false));
  add(entry("ABC", "", {"エービーシー"}));
  ASSERT_OK(dismiss_pair(*history_, {"ふつう", "普通"}, 1));
  struct Case {
    const char* name;
    CorrectionPair pair;
    bool want;
  };
  // Only the before side is looked up in the dictionary, against canonical form, reading and
  // variants. "セイカイ" matches the reading "せいかい" through kana folding, but " せいかい" does not match
  // because nothing is trimmed. The filter for trivial words is not applied here; it belongs to
  // the list of pending pairs.
  const Case cases[] = {
      {"the reading of a disabled entry", {"セイカイ", "正解"}, false},
      {"a canonical form in another width", {"ＡＢＣ", "x"}, false},
      {"a variant", {"えーびーしー", "x"}, false},
      {"no case folding", {"abc", "x"}, true},
      {"dismissed, in matching form", {"フツウ", "普通"}, false},
      {"dismissed the other way round", {"普通", "ふつう"}, true},
      {"only the after side is in the dictionary", {"せいかいい", "正解"}, true},
      {"trivial words are still offered", {"あ", "亜"}, true},
      {"untrimmed before side", {" せいかい", "正解"}, true},
  };
  LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(should_offer_edit_prompt(*dictionary_, *history_, c.pair), c.want);
  }
  // Declining to offer a known or dismissed pair is a normal outcome and leaves no log line.
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(EditPromptTest, AFailedReadOffersNothing) {
  {
    // The inner block ends the first log capture before the second begins.
    history_exec("DROP TABLE dismissed_edit_prompts");
    LogCapture log;
    EXPECT_FALSE(should_offer_edit_prompt(*dictionary_, *history_, {"かな", "仮名"}));
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "閉じた組を読めないので、登録案内を出しません: 履歴を操作できません: no such table: "
                               "dismissed_edit_prompts"});
  }
  add(entry("x"));
  // A BLOB in a text column makes the entry unreadable.
  dictionary_exec("UPDATE dictionary SET reading = x'00'");
  LogCapture log;
  EXPECT_FALSE(should_offer_edit_prompt(*dictionary_, *history_, {"かな", "仮名"}));
  // The dismissed table is still missing at this point, yet there is just one line and it is about
  // the dictionary. The dictionary is therefore consulted first, and its failure ends the check.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.lines()[0].starts_with("辞書を読めないので、登録案内を出しません: 辞書を操作できません: "))
      << log.lines()[0];
}

TEST_F(EditPromptTest, PendingPairsLeaveOutKnownTrivialAndDismissedOnes) {
  add(entry("仮名", "", {"かな"}, false));
  // The last three should remain. "12a" is not digits only, and "ＡＢ" is kept although its matching
  // form equals the after side.
  const CorrectionPair pairs[] = {
      {"カナ", "仮名"},      // already a (disabled) entry's variant
      {"ア", "亜"},          // one character
      {"ｶﾞｷﾞ", "餓鬼"},      // two kana once the sound marks are left out
      {"１２３", "百二十三"},  // digits only
      {"とうきょう", "東京"},  // dismissed below
      {"せいかい", "正解"},
      {"12a", "x"},
      {"ＡＢ", "AB"},
  };
  remember_missed_pairs(*history_, pairs, kNow);
  // Dismissed in katakana while the pair was remembered in hiragana, so this works only through
  // the matching form.
  ASSERT_OK(dismiss_pair(*history_, {"トウキョウ", "東京"}, 1));
  auto pending = list_pending_missed_pairs(*dictionary_, *history_);
  ASSERT_TRUE(pending.has_value()) << pending.error();
  // The times are equal, so the order shows that the pair remembered last comes first.
  EXPECT_EQ(render(*pending), (std::vector<std::string>{"AB>AB [ＡＢ>AB] 5000", "12a>x [12a>x] 5000",
                                                       "せいかい>正解 [せいかい>正解] 5000"}));
  // dismiss_pair leaves the missed row where it is, unlike settling a prompt as dismissed, which
  // also deletes it.
  EXPECT_EQ(missed_rows().size(), std::size(pairs));  // left out, not deleted

  history_exec("DROP TABLE dismissed_edit_prompts");
  // Here a failure is returned to the caller as text. An empty list would look the same as having
  // nothing pending.
  auto no_dismissed = list_pending_missed_pairs(*dictionary_, *history_);
  ASSERT_FALSE(no_dismissed.has_value());
  EXPECT_EQ(no_dismissed.error(), "履歴を操作できません: no such table: dismissed_edit_prompts");
  history_exec("DROP TABLE missed_edit_prompts");
  // With several tables gone, the error names the dictionary ahead of the missed pairs, and those
  // ahead of the dismissed ones.
  EXPECT_EQ(list_pending_missed_pairs(*dictionary_, *history_).error(),
            "履歴を操作できません: no such table: missed_edit_prompts");
  dictionary_exec("DROP TABLE dictionary");
  EXPECT_EQ(list_pending_missed_pairs(*dictionary_, *history_).error(),
            "辞書を操作できません: no such table: dictionary");
}

TEST(PairRegistration, TurnsAPairIntoADictionaryEntry) {
  struct Case {
    const char* name;
    std::vector<EntryInput> entries;  // stored first, with ids from 1 and time 1
    std::string raw_sql;              // then run on the dictionary
    std::string before, after;
    // Holds the kind of entry the pair ended up in and that entry's id, or the error.
    std::expected<PairRegistration, DictionaryError> want;
    std::vector<std::string> want_rows;
  };
  using K = PairRegistration::Kind;
  // A kana before side becomes both reading and variant of a new entry, while "tokyo" becomes a
  // variant only. Both sides are trimmed, ideographic spaces included. An existing entry gets the
  // before side as a variant and time 5000, unless it already has it as reading or canonical form
  // or the side is blank; then the row keeps time 1. With a duplicated canonical form the first
  // entry wins, even if disabled. A blank after side is refused before the dictionary is read, so
  // the broken reading does not surface.
  const Case cases[] = {
      {"a new entry", {}, "", "せいかい", "正解", PairRegistration{K::NewEntry, 1},
       {"正解|せいかい|せいかい|1|5000"}},
      {"a new entry without reading", {entry("ABC")}, "", " tokyo ", "\u3000東京", PairRegistration{K::NewEntry, 2},
       {"ABC|||1|1", "東京||tokyo|1|5000"}},
      {"a new entry without variants", {}, "", "\u3000", "東京", PairRegistration{K::NewEntry, 1}, {"東京|||1|5000"}},
      {"no case folding of the after side", {entry("ABC")}, "", "えー", "abc", PairRegistration{K::NewEntry, 2},
       {"ABC|||1|1", "abc|えー|えー|1|5000"}},
      {"appended to an enabled entry", {entry("x"), entry("ABC", "", {"a"})}, "", " abc ", "ＡＢＣ",
       PairRegistration{K::EnabledEntry, 2}, {"x|||1|1", "ABC||a,abc|1|5000"}},
      {"appended to a disabled entry", {entry("ABC", "", {}, false)}, "", "abc", "ABC",
       PairRegistration{K::DisabledEntry, 1}, {"ABC||abc|0|5000"}},
      {"the first entry with that canonical form", {entry("ABC", "", {}, false), entry("ABC")}, "", "abc", "ABC",
       PairRegistration{K::DisabledEntry, 1}, {"ABC||abc|0|5000", "ABC|||1|1"}},
      {"already the entry's reading", {entry("正解", "せいかい")}, "", "セイカイ", "正解",
       PairRegistration{K::EnabledEntry, 1}, {"正解|せいかい||1|1"}},
      {"already the entry's canonical form", {entry("ABC", "", {}, false)}, "", "ＡＢＣ", "ABC",
       PairRegistration{K::DisabledEntry, 1}, {"ABC|||0|1"}},
      {"a blank before side", {entry("ABC")}, "", " \u3000", "ABC", PairRegistration{K::EnabledEntry, 1},
       {"ABC|||1|1"}},
      {"a blank after side reads nothing", {entry("ABC")}, "UPDATE dictionary SET reading = x'00'", "abc", " \u3000",
       std::unexpected(DictionaryError::invalid()), {}},
      {"unreadable variants", {entry("ABC")}, "UPDATE dictionary SET variants = 'oops'", "abc", "ABC",
       std::unexpected(DictionaryError::unreadable()), {"ABC|||1|1"}},
      {"an unreadable dictionary", {entry("ABC")}, "UPDATE dictionary SET reading = x'00'", "abc", "新",
       std::unexpected(DictionaryError::store("column 2 (reading) holds BLOB, expected TEXT")), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = dictionary::open_dictionary_in_memory();
    ASSERT_OK(store);
    DictionaryStore& d = **store;
    // Goes in with time 1, before the raw SQL damages the rows.
    for (const EntryInput& in : c.entries) ASSERT_OK(d.insert_dictionary_row(in, 1));
    if (!c.raw_sql.empty()) ASSERT_OK(d.lock_connection().connection().exec(c.raw_sql));
    LogCapture log;
    EXPECT_EQ(register_pair_in_dictionary(d, c.before, c.after, kNow), c.want);
    auto all = d.list_dictionary_entries();
    // When the SQL made the dictionary unreadable, the list fails too and the rows cannot be
    // compared; those cases leave want_rows empty. Unreadable variants still list, as an empty
    // field, but registering returns an error instead of replacing a variant list it could not
    // parse.
    if (all) {
      EXPECT_EQ(render(*all), c.want_rows);
    }
  }
}

TEST_F(EditPromptTest, SettlingAndRememberingPrompts) {
  // Refuses one chosen pair, so the pairs on both sides of it show that a failure does not stop
  // the rest.
  history_exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON missed_edit_prompts WHEN NEW.before_text = 'bad' "
               "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  const CorrectionPair pairs[] = {{"カナ ", "仮名"}, {"bad", "x"}, {"ｂ", "c"}};
  {
    LogCapture log;
    remember_missed_pairs(*history_, pairs, kNow);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"登録候補を残せません: 履歴を操作できません: refused"});
  }
  // The matching form folds "カナ " to "かな " but keeps its trailing space.
  EXPECT_EQ(missed_rows(), (std::vector<std::string>{"b>c [ｂ>c] 5000", "かな >仮名 [カナ >仮名] 5000"}));

  settle_edit_prompt(*history_, {"ｂ", "c"}, PromptEnd::Registered, kNow);
  // Registered leaves the missed rows alone; removing one after a registration is done by
  // register_missed_pair_body.
  EXPECT_EQ(missed_rows().size(), 2u);
  settle_edit_prompt(*history_, {"新", "親"}, PromptEnd::Missed, kNow + 1);
  EXPECT_EQ(missed_rows().front(), "新>親 [新>親] 5001");
  // Neither Registered nor Missed counts as a dismissal.
  EXPECT_EQ(history_text("SELECT count(*) FROM dismissed_edit_prompts"), "0");

  // Dismissed does two things: it remembers the dismissal and deletes the missed row, which is
  // found although it was noticed with a full-width "ｂ".
  settle_edit_prompt(*history_, {"b", "c"}, PromptEnd::Dismissed, kNow + 2);
  EXPECT_TRUE(*history_->is_edit_prompt_dismissed("b", "c"));
  EXPECT_EQ(missed_rows(), (std::vector<std::string>{"新>親 [新>親] 5001", "かな >仮名 [カナ >仮名] 5000"}));

  // The missed row goes even when remembering the dismissal fails.
  history_exec("DROP TABLE dismissed_edit_prompts");
  LogCapture log;
  settle_edit_prompt(*history_, {"新", "親"}, PromptEnd::Dismissed, kNow + 3);
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "閉じた組を覚えられません: 履歴を操作できません: no such table: dismissed_edit_prompts"});
  EXPECT_EQ(missed_rows(), std::vector<std::string>{"かな >仮名 [カナ >仮名] 5000"});
}

TEST_F(EditPromptTest, RegisteringAMissedPairFromTheSettingsPage) {
  // The second pair has a blank after side. The history accepts it, but the dictionary will refuse
  // it, which gives a row that is found and then fails to register.
  remember_missed_pairs(*history_, std::vector<CorrectionPair>{{"せいかい", "正解"}, {"abc", " "}}, 1);

  auto missing = register_missed_pair_body(*dictionary_, *history_, "せいかい", "せいかい", kNow);
  // Both sides must match a stored row; a known before side with another after side is not found.
  EXPECT_EQ(missing, std::unexpected(RegisterMissedPairError(MissedPairNotFound{})));
  auto invalid = register_missed_pair_body(*dictionary_, *history_, "abc", " ", kNow);
  EXPECT_EQ(invalid, std::unexpected(RegisterMissedPairError(DictionaryError::invalid())));
  EXPECT_TRUE(dictionary_rows().empty());
  EXPECT_EQ(missed_rows().size(), 2u);  // a failed registration keeps the row

  auto done = register_missed_pair_body(*dictionary_, *history_, "せいかい", "正解", kNow);
  EXPECT_EQ(done, (PairRegistration{PairRegistration::Kind::NewEntry, 1}));
  EXPECT_EQ(dictionary_rows(), std::vector<std::string>{"正解|せいかい|せいかい|1|5000"});
  EXPECT_EQ(missed_rows(), std::vector<std::string>{"abc>  [abc> ] 1"});
  // Registering removes the missed row without recording a dismissal.
  EXPECT_FALSE(*history_->is_edit_prompt_dismissed("せいかい", "正解"));

  history_exec("DROP TABLE missed_edit_prompts");
  auto broken = register_missed_pair_body(*dictionary_, *history_, "abc", " ", kNow);
  ASSERT_FALSE(broken.has_value());
  // The error type is a variant, so the caller can tell a failing history from a missing pair or a
  // dictionary error.
  EXPECT_TRUE(std::holds_alternative<HistoryError>(broken.error()));
}

// A page edit of the entry that a registration is adding to must never be
// undone by the registration writing back what it read before the edit.
TEST(PairRegistrationConcurrency, EditsOfTheSameEntryAreNotOverwritten) {
  auto opened = dictionary::open_dictionary_in_memory();
  ASSERT_OK(opened);
  DictionaryStore& store = **opened;
  // The description starts at "0" because the editor's round k expects to find k - 1, beginning
  // with k = 1.
  auto created = store.insert_dictionary_row(EntryInput{"正解", "", {}, "0", true}, 0);
  ASSERT_OK(created);
  const std::int64_t id = created->id;

  constexpr int kRounds = 300;
  std::atomic<int> registration_failures = 0;
  std::atomic<int> lost_edits = 0;
  {
    // The canonical form matches the stored entry throughout, so each call appends a variant to
    // that one entry and the list keeps its single row.
    std::jthread registrar([&] {
      for (int i = 0; i < kRounds; ++i)
        if (!register_pair_in_dictionary(store, "v" + std::to_string(i), "正解", i)) ++registration_failures;
    });
    std::jthread editor([&] {
      // Each round reads the entry, checks that its own last description is
      // still there, and writes the next one as the dictionary page would
      // (without the opened variants, so the list stays short and cheap).
      for (int k = 1; k <= kRounds; ++k) {
        auto all = store.list_dictionary_entries();
        if (!all || all->size() != 1) return;
        const DictionaryEntry& e = all->front();
        // The editor is the only one to write new descriptions. An older number here means that a
        // registration wrote back a whole entry it had read before the last edit.
        if (e.description != std::to_string(k - 1)) ++lost_edits;
        // The variants are written back as they were read, so the test compares descriptions and
        // makes no claim about the variant list.
        EntryInput edit{e.canonical_form, e.reading, e.variants, std::to_string(k), e.enabled};
        if (!store.update_dictionary_row(id, edit, std::nullopt, 1000 + k)) return;
      }
    });
  }
  // The block above has ended, and std::jthread joins in its destructor, so both threads are
  // finished before the counters are read.
  EXPECT_EQ(registration_failures, 0);
  EXPECT_EQ(lost_edits, 0);
  auto all = store.list_dictionary_entries();
  ASSERT_OK(all);
  // Also catches an editor that returned early: its last description would be below 300 although
  // lost_edits is 0.
  EXPECT_EQ(all->front().description, std::to_string(kRounds));
}

}  // namespace
}  // namespace parlowen::history
