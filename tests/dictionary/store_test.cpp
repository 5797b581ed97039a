/*
 * Runs the dictionary store against real SQLite databases and checks both what its methods return
 * and what ends up in the table. Most tests use a store on a temporary file together with a
 * second, raw connection, which plants damaged rows, triggers and outside writes that the store
 * then has to cope with. Spellings are compared in matching form for duplicates and merging, while
 * search also ignores case. The later tests cover the kept listing, inserts from several threads
 * and the JSON shapes of entries.
 */
#include "dictionary/store.h"

#include <functional>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "dictionary/apply.h"
#include "dictionary/entry_json.h"
#include "support/expected.h"
#include "support/test_dir.h"

namespace parlowen::dictionary {
namespace {

using parlowen::testing::LogCapture;
using parlowen::testing::TempDir;

EntryInput input(std::string canonical, std::string reading = "", std::vector<std::string> variants = {},
                 std::string description = "", bool enabled = true) {
  return EntryInput{std::move(canonical), std::move(reading), std::move(variants), std::move(description), enabled};
}

// A store on a fresh file, plus a second connection to the same file for
// looking at raw rows and for making the store fail.
class DictionaryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The store opens first, since opening it creates the dictionary table that the raw statements
    // work on.
    auto s = open_dictionary(dir_ / "history.sqlite3");
    ASSERT_OK(s);
    store_ = std::move(*s);
    auto raw = sqlite::Database::open(dir_ / "history.sqlite3", sqlite::OpenMode::ReadWrite);
    ASSERT_OK(raw);
    raw_ = std::make_unique<sqlite::Database>(std::move(*raw));
  }

  std::int64_t add(EntryInput in, std::int64_t now = 1000) {
    auto e = store_->insert_dictionary_row(in, now);
    // The message after << is evaluated only when the check fails, so error() is not touched on
    // success. A failed insert gives -1 as the id.
    EXPECT_TRUE(e.has_value()) << display_text(e.error());
    return e ? e->id : -1;
  }

  // Reads through the store's listing, so variants are decoded on the way and damaged ones are
  // logged. A missing id fails the test and gives an empty entry.
  DictionaryEntry get(std::int64_t id) {
    auto all = store_->list_dictionary_entries();
    EXPECT_TRUE(all.has_value());
    for (const DictionaryEntry& e : *all)
      if (e.id == id) return e;
    ADD_FAILURE() << "no entry " << id;
    return {};
  }

  std::string raw_text(std::string_view sql) {
    auto st = raw_->prepare(sql);
    EXPECT_TRUE(st.has_value());
    auto row = st->step();
    EXPECT_TRUE(row.has_value() && *row);
    return st->column_text(0).value_or("<not text>");
  }

  void raw_exec(const std::string& sql) { ASSERT_OK(raw_->exec(sql)); }

  // Declared first and so destroyed last: both connections are closed before the directory object
  // goes away.
  TempDir dir_;
  std::unique_ptr<DictionaryStore> store_;
  std::unique_ptr<sqlite::Database> raw_;
};

TEST_F(DictionaryStoreTest, OpensWithTheTableAndConnectionSettings) {
  EXPECT_TRUE(store_->persistent());
  auto locked = store_->lock_connection();
  // Has to ask the store's own connection, because synchronous and busy_timeout belong to a
  // connection and not to the file; raw_ would report its own values. Some results are integers
  // and others text, so both are turned into strings.
  auto pragma = [&](std::string_view sql) {
    auto st = locked.connection().prepare(sql);
    EXPECT_TRUE(st.has_value() && st->step().value_or(false));
    return st->column_type(0) == sqlite::ColumnType::Integer ? std::to_string(*st->column_int64(0))
                                                             : *st->column_text(0);
  };
  EXPECT_EQ(pragma("PRAGMA synchronous"), "2");  // FULL
  EXPECT_EQ(pragma("PRAGMA busy_timeout"), "5000");
  EXPECT_EQ(pragma("PRAGMA journal_mode"), "delete");
  EXPECT_EQ(pragma("SELECT group_concat(name || ' ' || type || ' ' || \"notnull\" || ' ' || pk, ', ') "
                   "FROM pragma_table_info('dictionary')"),
            "id INTEGER 0 1, canonical_form TEXT 1 0, reading TEXT 1 0, variants TEXT 1 0, description TEXT 1 0, "
            "enabled INTEGER 1 0, created_at_ms INTEGER 1 0, updated_at_ms INTEGER 1 0");
}

TEST(DictionaryStoreOpen, ReopensExistingFileAndFailsUnderAFile) {
  TempDir dir;
  {
    auto s = open_dictionary(dir / "history.sqlite3");
    ASSERT_OK(s);
    ASSERT_OK((*s)->insert_dictionary_row(input("東京"), 1));
  }
  auto again = open_dictionary(dir / "history.sqlite3");
  ASSERT_OK(again);
  EXPECT_EQ((*again)->list_dictionary_entries()->size(), 1u);

  parlowen::testing::write_test_file(dir / "file", "x");
  // The parent of this path is a regular file, so no database can be opened there. The size check
  // below makes sure that a reason follows the fixed prefix.
  auto bad = open_dictionary(dir / "file" / "history.sqlite3");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, DictionaryError::Kind::Store);
  EXPECT_TRUE(display_text(bad.error()).starts_with("辞書を操作できません: "));
  EXPECT_GT(display_text(bad.error()).size(), std::string_view("辞書を操作できません: ").size());

  auto memory = open_dictionary_in_memory();
  ASSERT_OK(memory);
  EXPECT_FALSE((*memory)->persistent());
  ASSERT_OK((*memory)->insert_dictionary_row(input("x"), 1));
  EXPECT_TRUE((*memory)->search_dictionary("")->unsaved);
  EXPECT_FALSE((*again)->search_dictionary("")->unsaved);
}

TEST(DictionaryEntryInput, NormalisationTrimsAndDropsRepeats) {
  EXPECT_ERROR(normalize_entry_input(input(" \u3000\t", "よみ")), DictionaryError::invalid());
  // Variants are trimmed first and then compared, so " a " is a repeat of a. The variant 東京 stays
  // although it equals the canonical form; only merging leaves such a variant out.
  auto n = normalize_entry_input(input("\u3000東京 ", " とうきょう\u3000", {"a", " a ", "", "\u3000", "b", "東京"},
                                       "\n説明 ", false));
  ASSERT_OK(n);
  EXPECT_EQ(*n, input("東京", "とうきょう", {"a", "b", "東京"}, "説明", false));
}

TEST_F(DictionaryStoreTest, InsertStoresCompactVariantsAndBothTimes) {
  // The third variant equals the first once trimmed, so two are stored.
  auto e = store_->insert_dictionary_row(input(" 東京 ", "とうきょう", {"a\"b\\c\td", "日本", " a\"b\\c\td "}), 1234);
  ASSERT_OK(e);
  EXPECT_EQ(e->canonical_form, "東京");
  EXPECT_EQ(e->variants, (std::vector<std::string>{"a\"b\\c\td", "日本"}));
  EXPECT_EQ(e->created_at_ms, 1234u);
  EXPECT_EQ(e->updated_at_ms, 1234u);
  EXPECT_FALSE(e->variants_unreadable);
  EXPECT_EQ(get(e->id), *e);
  EXPECT_EQ(raw_text("SELECT variants FROM dictionary"), R"(["a\"b\\c\td","日本"])");
  const std::int64_t second = add(input("x"));
  EXPECT_EQ(raw_text("SELECT variants FROM dictionary WHERE id = " + std::to_string(second)), "[]");

  // Ids of deleted rows are never handed out again.
  ASSERT_OK(store_->delete_dictionary_row(second));
  // The deleted row had the highest id, which is just the case where a plain SQLite rowid would be
  // used again.
  EXPECT_GT(add(input("y")), second);
}

TEST_F(DictionaryStoreTest, DuplicateTestComparesCanonicalFormsInMatchingForm) {
  const std::int64_t abc = add(input("ABC"));
  add(input("ABC"));  // a second row with the same canonical form is allowed
  const std::int64_t kana = add(input("かな", "ABC"));
  struct Case {
    std::string_view query;
    std::int64_t want;  // 0: none
  };
  // Only canonical forms count here. The third row has ABC as its reading, yet ABC finds the first
  // row, which also wins over the second row with the same canonical form. The query is trimmed,
  // width and kana type are ignored, case is not, and か does not match as a part of かな.
  const Case cases[] = {{"ABC", abc}, {"ＡＢＣ", abc}, {" ABC\u3000", abc}, {"abc", 0}, {"カナ", kana}, {"か", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    auto found = store_->find_duplicate_dictionary_entry(c.query);
    ASSERT_OK(found);
    EXPECT_EQ(found->has_value() ? (*found)->id : 0, c.want);
  }
}

TEST_F(DictionaryStoreTest, SearchIgnoresCaseWidthAndKanaButNotDescriptions) {
  const std::int64_t abc = add(input("ABC", "えーびーしー", {}, "note"));
  const std::int64_t kana = add(input("仮名", "かな", {}, "", false));
  const std::int64_t greek = add(input("ΣΟΦΙΑ", "", {"Ärger"}));
  struct Case {
    std::string_view query;
    std::vector<std::int64_t> want;
  };
  // A match may lie anywhere in the canonical form, the reading or a variant: エービー is found inside
  // えーびーしー, and äR inside Ärger. A blank query lists everything. Half-width ｶﾅ finds nothing
  // because the matching form leaves half-width kana as they are.
  const Case cases[] = {
      {"", {abc, kana, greek}},          {" \u3000 ", {abc, kana, greek}},
      {"abc", {abc}},                    {"ｂｃ", {abc}},
      {"エービー", {abc}},               {"カナ", {kana}},  // disabled entries are searched
      {"ｶﾅ", {}},                        {"note", {}},
      {"σοφ", {greek}},                  {"äR", {greek}},
      {"名", {kana}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    auto list = store_->search_dictionary(c.query);
    ASSERT_OK(list);
    std::vector<std::int64_t> ids;
    for (const DictionaryEntry& e : list->entries) ids.push_back(e.id);
    EXPECT_EQ(ids, c.want);
    // The total counts the whole table, whatever the query matched.
    EXPECT_EQ(list->total, 3u);
    EXPECT_FALSE(list->unsaved);
  }
  EXPECT_EQ(search_key("ＡＢＣカナİ"), "abcかなi\u0307");
}

TEST(DictionaryMerge, AddsOnlySpellingsTheEntryLacks) {
  struct Case {
    const char* name;
    EntryInput stored;
    EntryInput merged;
    std::string want_reading;
    std::vector<std::string> want_variants;
  };
  // The spelling stored first wins: ヨミ stays when よみ is merged in. If the stored reading is a
  // different one, the new reading becomes a variant, after the stored variants and before the
  // incoming ones, giving x, よみ, y. Each accepted spelling counts at once for those after it, so ア
  // is added and あ then is not, and a reading that has just been filled in keeps out the variant
  // ヨミ.
  const Case cases[] = {
      {"reading fills an empty one", input("読み"), input("読み", "よみ"), "よみ", {}},
      {"same reading in katakana", input("読み", "ヨミ"), input("読み", "よみ"), "ヨミ", {}},
      {"other reading becomes the first variant", input("読み", "べつ", {"x"}), input("読み", "よみ", {"y"}), "べつ",
       {"x", "よみ", "y"}},
      {"canonical form in another width", input("ABC"), input("ＡＢＣ", "", {"ＡＢＣ", "abc"}), "", {"abc"}},
      {"existing variant in katakana", input("仮名", "", {"かな"}), input("仮名", "", {"カナ"}), "", {"かな"}},
      {"candidates added before count", input("x"), input("x", "", {"ア", "あ"}), "", {"ア"}},
      {"new reading shields a variant", input("x"), input("x", "よみ", {"ヨミ"}), "よみ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = open_dictionary_in_memory();
    ASSERT_OK(store);
    // The row is stored disabled and with a description, while the merged input is enabled and has
    // none. The expected entry keeps the stored values, so merging must touch neither.
    auto stored = (*store)->insert_dictionary_row(
        EntryInput{c.stored.canonical_form, c.stored.reading, c.stored.variants, "desc", false}, 10);
    ASSERT_OK(stored);
    auto merged = (*store)->merge_into_dictionary(c.merged, 20);
    ASSERT_OK(merged);
    DictionaryEntry want = *stored;
    want.reading = c.want_reading;
    want.variants = c.want_variants;
    want.updated_at_ms = 20;  // a new time even when nothing was added
    EXPECT_EQ(*merged, want);
    EXPECT_EQ((*store)->list_dictionary_entries()->front(), want);
  }
}

TEST_F(DictionaryStoreTest, UpdateKeepsVariantsAddedSinceTheEditorOpened) {
  const std::int64_t id = add(input("語", "ご", {"x", "y", "w"}), 5);
  // The list after the input holds the variants the editor was showing. The row has x, y and w: y
  // was shown and is gone from the input, so it is deleted. w was not shown and would be kept, had
  // the input not already held it in another width.
  ASSERT_OK(store_->update_dictionary_row(id, input("語2", "ご2", {"x", "z", "ｗ"}, "d", false),
                                          std::vector<std::string>{" x ", "y", ""}, 9));
  DictionaryEntry e = get(id);
  EXPECT_EQ(e.variants, (std::vector<std::string>{"x", "z", "ｗ"}));  // w is already there as ｗ
  EXPECT_EQ(e.canonical_form, "語2");
  EXPECT_EQ(e.description, "d");
  EXPECT_FALSE(e.enabled);
  EXPECT_EQ(e.created_at_ms, 5u);
  EXPECT_EQ(e.updated_at_ms, 9u);

  // Now ｗ is in the row but not in the list of shown variants, so it survives and goes after x and
  // z. y is no longer in the row, which does no harm.
  ASSERT_OK(store_->update_dictionary_row(id, input("語", "", {"x", "z"}), std::vector<std::string>{"x", "y"}, 10));
  EXPECT_EQ(get(id).variants, (std::vector<std::string>{"x", "z", "ｗ"}));
  // With no list of shown variants there is nothing to compare with, and the input replaces the
  // variants outright.
  ASSERT_OK(store_->update_dictionary_row(id, input("語", "", {"q"}), std::nullopt, 11));
  EXPECT_EQ(get(id).variants, std::vector<std::string>{"q"});
}

TEST_F(DictionaryStoreTest, MissingRowsAreNotFound) {
  const std::int64_t id = add(input("語"));
  // The table holds a single row, so id + 1 is sure to be missing. The calls with a blank
  // canonical form expect invalid instead, whether or not a row could have been found.
  EXPECT_ERROR(store_->update_dictionary_row(id + 1, input("x"), std::nullopt, 1), DictionaryError::not_found());
  EXPECT_ERROR(store_->set_dictionary_row_enabled(id + 1, false, 1), DictionaryError::not_found());
  EXPECT_ERROR(store_->merge_into_dictionary(input("ない"), 1), DictionaryError::not_found());
  EXPECT_ERROR(store_->update_dictionary_row(id, input(" "), std::nullopt, 1), DictionaryError::invalid());
  EXPECT_ERROR(store_->merge_into_dictionary(input(""), 1), DictionaryError::invalid());
  EXPECT_ERROR(store_->insert_dictionary_row(input("\u3000"), 1), DictionaryError::invalid());
  ASSERT_OK(store_->set_dictionary_row_enabled(id, false, 7));
  EXPECT_FALSE(get(id).enabled);
  EXPECT_EQ(get(id).updated_at_ms, 7u);
  ASSERT_OK(store_->delete_dictionary_row(id));
  EXPECT_ERROR(store_->delete_dictionary_row(id), DictionaryError::not_found());
}

// A row whose variants text cannot be parsed stays usable for everything but
// the two operations that would overwrite the text they could not read.
TEST_F(DictionaryStoreTest, UnreadableVariantsAreListedButNeverOverwritten) {
  const std::int64_t id = add(input("語", "ご", {"x"}));
  raw_exec("UPDATE dictionary SET variants = 'oops'");
  LogCapture log;
  // One read of the damaged row logs one line. That line ends with the raw text, so the capture
  // has to start before this call.
  DictionaryEntry e = get(id);
  EXPECT_TRUE(e.variants_unreadable);
  EXPECT_TRUE(e.variants.empty());
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.lines()[0].starts_with("別表記を辞書から読めません（"));
  EXPECT_TRUE(log.lines()[0].ends_with("）: oops"));
  EXPECT_EQ(entry_to_json(e)["variants"].dump(), "[]");

  // Refused even though the input brings no variants of its own: writing the row would replace
  // text that could not be read. Switching the entry on or off and deleting it do not need the
  // variants, and both still work.
  EXPECT_ERROR(store_->update_dictionary_row(id, input("語"), std::nullopt, 2), DictionaryError::unreadable());
  EXPECT_ERROR(store_->merge_into_dictionary(input("語", "", {"y"}), 2), DictionaryError::unreadable());
  EXPECT_EQ(raw_text("SELECT variants FROM dictionary"), "oops");
  EXPECT_EQ(store_->search_dictionary("ご")->entries.size(), 1u);
  ASSERT_OK(store_->set_dictionary_row_enabled(id, false, 3));
  ASSERT_OK(store_->delete_dictionary_row(id));
}

TEST(DictionaryVariantsJson, AcceptsOnlyAnArrayOfStrings) {
  struct Case {
    std::string_view text;
    bool ok;
  };
  // Only the white space that JSON itself allows may surround the array, so a form feed or a
  // byte-order mark is refused. A lone surrogate escape fails because it is no valid character.
  const Case cases[] = {{"[]", true},          {" \t\r\n[\"a\"] \n", true}, {"\xEF\xBB\xBF[]", false},
                        {"oops", false},       {"[1]", false},              {"{\"a\":1}", false},
                        {"[\"a\"] x", false},  {"\"a\"", false},            {"[\"\\ud800\"]", false},
                        {"\f[]", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_variants_json(c.text).has_value(), c.ok);
  }
}

TEST_F(DictionaryStoreTest, StrictReadsAndNegativeTimes) {
  const std::int64_t id = add(input("語"));
  // A negative time is read as 0 and does not fail the read, unlike the wrong types below.
  raw_exec("UPDATE dictionary SET created_at_ms = -5");
  EXPECT_EQ(get(id).created_at_ms, 0u);

  struct Case {
    const char* name;
    const char* sql;
  };
  // SQLite keeps these values in the type given, despite the declared column types. Invalid UTF-8
  // in the variants is treated more strictly than text that is merely not JSON: it makes the read
  // fail, where oops in the test above only sets a flag.
  const Case cases[] = {
      {"blob reading", "UPDATE dictionary SET reading = x'00'"},
      {"text time", "UPDATE dictionary SET updated_at_ms = 'soon'"},
      {"real enabled", "UPDATE dictionary SET enabled = 1.5"},
      {"invalid UTF-8 variants", "UPDATE dictionary SET variants = CAST(x'5BFF5D' AS TEXT)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the same single row, with the fixed id 1 that the delete below relies
    // on.
    raw_exec("DELETE FROM dictionary; INSERT INTO dictionary VALUES (1, '語', '', '[]', '', 1, 0, 0)");
    raw_exec(c.sql);
    // One damaged row is enough to fail the calls that read the table; the row is not skipped
    // silently.
    EXPECT_EQ(store_->list_dictionary_entries().error().kind, DictionaryError::Kind::Store);
    EXPECT_EQ(store_->search_dictionary("").error().kind, DictionaryError::Kind::Store);
    EXPECT_EQ(store_->find_duplicate_dictionary_entry("語").error().kind, DictionaryError::Kind::Store);
    EXPECT_EQ(store_->merge_into_dictionary(input("語"), 1).error().kind, DictionaryError::Kind::Store);
    ASSERT_OK(store_->delete_dictionary_row(1));  // deleting the row heals the table
    ASSERT_OK(store_->list_dictionary_entries());
  }
}

TEST_F(DictionaryStoreTest, DatabaseFailuresBecomeStoreAndChangeNothing) {
  const std::int64_t id = add(input("語", "ご", {"x"}), 5);
  // Triggers are part of the database file, so those made on the raw connection also fire for the
  // store. Their messages must come back word for word in the error.
  raw_exec(
      "CREATE TRIGGER no_insert BEFORE INSERT ON dictionary BEGIN SELECT RAISE(ABORT, 'insert refused'); END;"
      "CREATE TRIGGER no_update BEFORE UPDATE ON dictionary BEGIN SELECT RAISE(ABORT, 'update refused'); END;"
      "CREATE TRIGGER no_delete BEFORE DELETE ON dictionary BEGIN SELECT RAISE(ABORT, 'delete refused'); END;");
  const DictionaryEntry before = get(id);
  EXPECT_ERROR(store_->insert_dictionary_row(input("新"), 1), DictionaryError::store("insert refused"));
  EXPECT_ERROR(store_->merge_into_dictionary(input("語", "", {"y"}), 1), DictionaryError::store("update refused"));
  EXPECT_ERROR(store_->update_dictionary_row(id, input("x"), std::nullopt, 1), DictionaryError::store("update refused"));
  EXPECT_ERROR(store_->set_dictionary_row_enabled(id, false, 1), DictionaryError::store("update refused"));
  EXPECT_ERROR(store_->delete_dictionary_row(id), DictionaryError::store("delete refused"));
  EXPECT_EQ(display_text(DictionaryError::store("insert refused")), "辞書を操作できません: insert refused");
  auto all = store_->list_dictionary_entries();
  ASSERT_OK(all);
  EXPECT_EQ(*all, std::vector<DictionaryEntry>{before});

  raw_exec("DROP TABLE dictionary");
  EXPECT_EQ(store_->list_dictionary_entries().error().kind, DictionaryError::Kind::Store);
}

// The store answers a listing from its last read while the table is
// unchanged; after every kind of change the listing must equal a fresh read.
TEST_F(DictionaryStoreTest, ListingFollowsEveryChangeOfTheTable) {
  std::int64_t id = 0;
  struct Step {
    const char* name;
    std::function<void()> change;
  };
  // The order matters. The insert sets id, which is captured by reference and used by the steps
  // after it, and the delete removes that same row. The write on raw_ does not pass through the
  // store, so the store has to notice it from the database. The refused insert changes nothing,
  // and the listing must stay right after it as well.
  const std::vector<Step> steps = {
      {"nothing yet", [] {}},
      {"insert", [&] { id = add(input("語", "ご", {"x"})); }},
      {"merge", [&] { ASSERT_OK(store_->merge_into_dictionary(input("語", "", {"y"}), 2)); }},
      {"update", [&] { ASSERT_OK(store_->update_dictionary_row(id, input("話", "わ"), std::nullopt, 3)); }},
      {"disable", [&] { ASSERT_OK(store_->set_dictionary_row_enabled(id, false, 4)); }},
      {"another connection's write", [&] { raw_exec("UPDATE dictionary SET description = 'raw'"); }},
      {"write through the held connection",
       [&] { ASSERT_OK(store_->lock_connection().connection().exec("UPDATE dictionary SET reading = 'は'")); }},
      {"a second insert", [&] { add(input("別")); }},
      {"delete", [&] { ASSERT_OK(store_->delete_dictionary_row(id)); }},
      {"a refused insert", [&] { EXPECT_FALSE(store_->insert_dictionary_row(input(" "), 5).has_value()); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    auto fresh = select_dictionary_entries(*raw_);
    ASSERT_OK(fresh);
    for (int i = 0; i < 2; ++i) {  // the read, then the kept copy
      auto listed = store_->list_dictionary_entries();
      ASSERT_OK(listed);
      EXPECT_EQ(*listed, *fresh);
    }
    // The kept patterns correct a text exactly as the fresh entries do.
    auto patterns = store_->dictionary_patterns();
    ASSERT_OK(patterns);
    // The texts contain readings and variants that the steps set, such as ご, x and は, so patterns
    // left over from an earlier step could give a different result.
    for (const char* text : {"ごとx、y", "わとはの別", "語はy"})
      EXPECT_EQ(apply_dictionary(text, **patterns), apply_dictionary(text, *fresh)) << text;
    // Comparing addresses is sound because patterns still holds the first object, so its memory
    // cannot have been reused for a new one.
    EXPECT_EQ(store_->dictionary_patterns()->get(), patterns->get());  // not built again while unchanged
  }
  // A schema change counts no rows; the held connection still drops the copy.
  ASSERT_OK(store_->lock_connection().connection().exec("ALTER TABLE dictionary RENAME TO gone"));
  EXPECT_EQ(store_->list_dictionary_entries().error().kind, DictionaryError::Kind::Store);
}

// Inserts from several threads each get their own row's id back.
TEST_F(DictionaryStoreTest, ConcurrentInsertsReturnTheirOwnIds) {
  constexpr int kThreads = 4;
  constexpr int kEach = 20;
  // One list per thread, created before the threads start, so no two threads write to the same
  // list and the outer vector never grows under them.
  std::vector<std::vector<std::pair<std::int64_t, std::string>>> got(kThreads);
  {
    // The jthreads join at the end of this block, so the lists and the table are complete before
    // they are read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          const std::string name = std::to_string(t) + "-" + std::to_string(i);
          auto e = store_->insert_dictionary_row(input(name), 1);
          // A failed insert is not reported here; it shows up below as fewer than the 80 rows
          // expected.
          if (e) got[t].emplace_back(e->id, name);
        }
      });
  }
  auto all = store_->list_dictionary_entries();
  ASSERT_OK(all);
  ASSERT_EQ(all->size(), static_cast<std::size_t>(kThreads * kEach));
  std::map<std::int64_t, std::string> by_id;
  for (const DictionaryEntry& e : *all) by_id[e.id] = e.canonical_form;
  for (const auto& list : got)
    for (const auto& [id, name] : list) EXPECT_EQ(by_id[id], name);
}

TEST(DictionaryJson, EntryKeysInOrderAndInputFromObjectOrArray) {
  DictionaryEntry e{7, "東京", "とうきょう", {"a"}, false, "d", true, 1, 2};
  // Comparing the dumped text and not the parsed value also fixes the order of the keys.
  EXPECT_EQ(entry_to_json(e).dump(),
            R"({"id":7,"canonicalForm":"東京","reading":"とうきょう","variants":["a"],"variantsUnreadable":false,)"
            R"("description":"d","enabled":true,"createdAtMs":1,"updatedAtMs":2})");
  EXPECT_EQ(list_to_json(DictionaryList{{}, 3, true}).dump(), R"({"entries":[],"total":3,"unsaved":true})");

  const EntryInput want = input("東京", "よみ", {"a", "b"}, "d", false);
  struct Case {
    const char* json;
    bool ok;
  };
  // An object may carry unknown keys, like x, but must have all five known ones. An array is read
  // by position and needs exactly five elements. Types are not converted: 0 is not accepted for
  // false, null is no string, and one number among the variants refuses the whole input.
  const Case cases[] = {
      {R"({"canonicalForm":"東京","reading":"よみ","variants":["a","b"],"description":"d","enabled":false,"x":1})",
       true},
      {R"(["東京","よみ",["a","b"],"d",false])", true},
      {R"({"canonicalForm":"東京","reading":"よみ","variants":["a","b"],"description":"d"})", false},
      {R"({"canonicalForm":"東京","reading":"よみ","variants":["a",1],"description":"d","enabled":false})", false},
      {R"({"canonicalForm":"東京","reading":"よみ","variants":["a"],"description":"d","enabled":0})", false},
      {R"({"canonicalForm":null,"reading":"よみ","variants":[],"description":"d","enabled":false})", false},
      {R"(["東京","よみ",["a","b"],"d"])", false},
      {R"(["東京","よみ",["a","b"],"d",false,1])", false},
      {R"("東京")", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto got = entry_input_from_json(nlohmann::json::parse(c.json));
    EXPECT_EQ(got.has_value(), c.ok);
    if (got && c.ok) {
      EXPECT_EQ(*got, want);
    }
  }
}

}  // namespace
}  // namespace parlowen::dictionary
